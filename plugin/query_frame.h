// The frame every query runs in: a fresh result buffer, the query's own
// work, and the query's error text in the buffer still held when anything
// raised. A null handle (an instance that could not be created) answers the
// error text itself.
#pragma once

#include "plugin/instance.h"
#include "plugin/number_text.h"

template <class Work>
const char* runQuery(PluginInstance* instance, const char* errorText, Work&& work) {
    if (!instance) return errorText;
    try {
        renewResultText(instance);
        work(instance->resultText);
    } catch (...) {
        writeText(instance->resultText, errorText);
    }
    return instance->resultText;
}
