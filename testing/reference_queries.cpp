/*
 * Answers the plugin's queries and metadata calls with plain C library code. Callers get an
 * Instance from startup, pass it to the queries and end it with shutdown. Each query first
 * replaces the instance's result buffer, then reads the global audioEndpoint and writes an answer
 * or an error text into the new buffer, so a returned pointer lasts until that instance's next
 * query or its shutdown. The text versions of the two parameterised queries only parse, then hand
 * over to their From versions. ChannelPeak also finds the instance's slot in the table to reach
 * its fall-off memory.
 */
#include "testing/reference_queries.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "endpoint/audio_endpoint.h"
#include "testing/fall_off_model.h"

namespace reference {

int (*formatText)(char*, std::size_t, const char*, ...) = std::snprintf;
Instance* instanceTable[kSlots] = {};
// Indexed by channel and shared by all instances, although sized with kSlots; lastShownPeak is
// indexed by instance slot.
float channelPeaks[kSlots] = {};
float lastShownPeak[kSlots] = {};

void reset() {
    for (int i = 0; i < kSlots; ++i) {
        // Only the table entry is dropped: the instance is not freed and still needs its shutdown.
        instanceTable[i] = nullptr;
        channelPeaks[i] = 0.0f;
        lastShownPeak[i] = 0.0f;
    }
}

Instance* startup() {
    Instance* instance = new Instance;
    instance->resultText = new char[1024];
    // Takes the first free slot. With all eight taken, the instance is still returned but has no
    // slot, so its ChannelPeak answers carry no fall-off.
    for (int i = 0; i < kSlots; ++i) {
        if (instanceTable[i] == nullptr) {
            instanceTable[i] = instance;
            break;
        }
    }
    return instance;
}

void shutdown(Instance* instance) {
    if (!instance) return;
    for (int i = 0; i < kSlots; ++i)
        if (instanceTable[i] == instance) instanceTable[i] = nullptr;
    delete[] instance->resultText;
    delete instance;
}

namespace {

void renew(Instance* instance) {
    // Allocated before the old buffer is deleted: if new throws, resultText still points to a
    // usable buffer, into which the callers' catch blocks write their error text.
    char* fresh = new char[1024];
    delete[] instance->resultText;
    instance->resultText = fresh;
}

}  // namespace

const char* getparam(const char* name) {
    // Names match in any letter case, and each label ends with a bar. A name without parameters
    // gives an empty text.
    if (strcasecmp(name, "ChannelPeak") == 0) return "channel|use system vol. level|decay|gain|";
    if (strcasecmp(name, "SystemVolume") == 0) return "channel|untaper[0/1]|";
    return "";
}

const char* getinfo(std::uint32_t index) {
    switch (index) {
        case 0: return "Sondrel plugin for Trellane";
        case 1: return "element";
        case 2: return "1.2";
        case 3: return "6/29/2010";
        case 4: return "10/20/2011";
        case 5: return "varnholt.example/sondrel";
        case 6: return "sondrel@varnholt.example";
        case 7: return "Outputs peak volume and\n\t\tother audio values";
        default: return "";
    }
}

const char* channelPeakFrom(Instance* instance, std::int32_t channel, std::int32_t weighting, float decay,
                            float gain) {
    try {
        renew(instance);
        AudioEndpoint& e = audioEndpoint;
        const unsigned count = e.meteringChannelCount;
        // As unsigned, a negative channel becomes huge and fails here too. With 16 channels, 20 is
        // a bad ID, while 9 passes and meets the limit of 8 below. Both exits leave the peaks and
        // the fall-off memory untouched.
        if (count == 0 || static_cast<unsigned>(channel) >= count) {
            strcpy(instance->resultText, "Bad channel ID");
            return instance->resultText;
        }
        if (static_cast<unsigned>(channel) >= 8) {
            formatText(instance->resultText, 1024, "Only %d channels supported", 8);
            return instance->resultText;
        }
        if (count <= 8) {
            e.audioMeter->GetChannelsPeakValues(count, channelPeaks);
        } else {
            float* all = new float[count];
            // The meter writes count floats, more than channelPeaks holds, hence the temporary
            // array. Seeding it with the old peaks means that a call that writes nothing leaves
            // them in place, as in the branch above.
            for (int i = 0; i < 8; ++i) all[i] = channelPeaks[i];
            e.audioMeter->GetChannelsPeakValues(count, all);
            for (int i = 0; i < 8; ++i) channelPeaks[i] = all[i];
            delete[] all;
        }
        const float peak = channelPeaks[channel];

        int slot = -1;
        for (int i = 0; i < kSlots; ++i) {
            if (instanceTable[i] == instance) {
                slot = i;
                break;
            }
        }
        float shown = peak;
        if (slot >= 0) {
            shown = model::fallOff(peak, lastShownPeak[slot], decay);
            lastShownPeak[slot] = shown;
        }

        // Assigning to a float after each product rounds twice; merging the two lines could change
        // the printed decimals.
        float value = shown * 100.0;
        value = value * gain;
        // Without a volume interface the value stays unweighted. At -20 dB t is -1 and factor 0.1,
        // so a shown peak of 0.5 becomes 50, then 5, and prints "5.000000" with a gain of 1.
        if (weighting != 0 && e.endpointVolume) {
            BOOL mute = 0;
            e.endpointVolume->GetMute(&mute);
            if (mute) {
                value = 0.0f;
            } else {
                float level = 0.0f;
                e.endpointVolume->GetChannelVolumeLevel(channel, &level);
                const float t = level / 20.0;
                const float factor = pow(10.0, t);
                value = factor * value;
            }
        }
        formatText(instance->resultText, 1024, "%f", value);
    } catch (...) {
        strcpy(instance->resultText, "Error");
    }
    return instance->resultText;
}

const char* ChannelPeak(Instance* instance, const char* channelText, const char* weightingText,
                        const char* decayText, const char* gainText) {
    int channel = 0;
    int weighting = 0;
    float decay = 0.05f;
    float gain = 1.0f;
    // Only an empty text keeps the default. A text that is not a number parses as 0, so a decay of
    // "x" means 0 and not 0.05.
    if (channelText[0]) channel = atoi(channelText);
    if (weightingText[0]) weighting = atoi(weightingText);
    if (decayText[0]) decay = atof(decayText);
    if (gainText[0]) gain = atof(gainText);
    return channelPeakFrom(instance, channel, weighting, decay, gain);
}

const char* systemVolumeFrom(Instance* instance, std::int32_t channel, float untaper) {
    try {
        renew(instance);
        const AudioEndpoint& e = audioEndpoint;
        if (!e.endpointVolume) {
            strcpy(instance->resultText, "Error: can't read volume");
            return instance->resultText;
        }
        // Starts at 0 dB, so a call that leaves it unset yields amplitude 1 and the answer
        // "100.0", whatever the untaper.
        float level = 0.0f;
        e.endpointVolume->GetChannelVolumeLevel(channel, &level);
        const float quotient = level / 20.0;
        const float amplitude = pow(10.0, quotient);
        const float tapered = pow(amplitude, untaper);
        formatText(instance->resultText, 1024, "%.1f", tapered * 100.0);
    } catch (...) {
        strcpy(instance->resultText, "Error: can't read volume");
    }
    return instance->resultText;
}

const char* SystemVolume(Instance* instance, const char* channelText, const char* untaperText) {
    int channel = 0;
    float untaper = 1.0f;
    if (channelText[0]) channel = atoi(channelText);
    if (untaperText[0]) untaper = atof(untaperText);
    return systemVolumeFrom(instance, channel, untaper);
}

const char* SystemMute(Instance* instance) {
    try {
        renew(instance);
        const AudioEndpoint& e = audioEndpoint;
        if (!e.endpointVolume) {
            strcpy(instance->resultText, "Error: can't read mute");
            return instance->resultText;
        }
        BOOL mute = 0;
        e.endpointVolume->GetMute(&mute);
        formatText(instance->resultText, 1024, "%d", mute ? 1 : 0);
    } catch (...) {
        strcpy(instance->resultText, "Error: can't read mute");
    }
    return instance->resultText;
}

const char* ChannelCount(Instance* instance) {
    try {
        renew(instance);
        formatText(instance->resultText, 1024, "%d", static_cast<int>(audioEndpoint.meteringChannelCount));
    } catch (...) {
        strcpy(instance->resultText, "Error");
    }
    return instance->resultText;
}

const char* HardwareFlags(Instance* instance) {
    try {
        renew(instance);
        const AudioEndpoint& e = audioEndpoint;
        DWORD mask = 0;
        // The null test must come first, as it guards the call. This is the one query that turns a
        // failed endpoint call into an error text.
        if (!e.audioMeter || FAILED(e.audioMeter->QueryHardwareSupport(&mask))) {
            strcpy(instance->resultText, "Error");
            return instance->resultText;
        }
        formatText(instance->resultText, 1024, "%d", static_cast<int>(mask));
    } catch (...) {
        strcpy(instance->resultText, "Error");
    }
    return instance->resultText;
}

const char* VolumeRange(Instance* instance) {
    try {
        renew(instance);
        const AudioEndpoint& e = audioEndpoint;
        // %g drops trailing zeros: -96, 0 and 0.375 give "min: -96, max: 0, incr: 0.375".
        formatText(instance->resultText, 1024, "min: %g, max: %g, incr: %g", e.volumeMinDb, e.volumeMaxDb,
                 e.volumeIncrementDb);
    } catch (...) {
        strcpy(instance->resultText, "Error");
    }
    return instance->resultText;
}

}  // namespace reference
