// Prints what Wine's (or Windows') Core Audio answers to each call the
// module makes, with the result codes. A diagnostic, run by the audio tests.
#include <cstdio>

#include "tests/windows/core_audio_reading.h"

int main() {
    const CoreAudioReading reading = readCoreAudio();
    std::fputs(describe(reading).c_str(), stdout);
    return 0;
}
