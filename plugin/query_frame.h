// The frame every query runs in: a fresh result buffer and the query's own
// work, or, when no fresh buffer can be obtained, the query's error text in
// the buffer still held. A null handle (an instance that could not be
// created) answers the error text itself.
#pragma once

#include "endpoint/default_device_follower.h"
#include "plugin/instance.h"
#include "plugin/number_text.h"

template <class Work>
const char* runQuery(PluginInstance* instance, const char* errorText, Work&& work) {
    if (!instance) return errorText;
    followDefaultDevice();
    if (renewResultText(instance))
        work(instance->resultText);
    else
        writeText(instance->resultText, errorText);
    return instance->resultText;
}
