// The frame every query runs in: the new default device opened, when the
// module follows it and it has changed; the instance's other result buffer;
// then the query's own work, which writes its answer there. A null handle (an
// instance that could not be created) answers the error text itself.
#pragma once

#include "endpoint/default_device_follower.h"
#include "plugin/instance.h"

template <class Work>
const char* runQuery(PluginInstance* instance, const char* errorText, Work&& work) {
    if (!instance) return errorText;
    followDefaultDevice();
    char* text = renewResultText(instance);
    work(text);
    return text;
}
