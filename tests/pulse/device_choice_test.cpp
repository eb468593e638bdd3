// The settings file chooses the device: the built module copied into a
// folder of its own beside a settings file, over a private server with a
// second sink and a sine source.
#include <gtest/gtest.h>

#include "tests/pulse/pulse_fixture.h"

using namespace pulse_test;

namespace {

// A second sink beside the server's default: "othersink", described as
// Other-Headphones, with two channels.
bool loadOtherSink(PrivateServer& server) {
    return server.pactl({"load-module", "module-null-sink", "sink_name=othersink", "channels=2",
                         "sink_properties=device.description=Other-Headphones"}) == 0;
}

}  // namespace

TEST(PulseDeviceChoice, SettingsChooseTheSinkOrSourceThatIsRead) {
    SKIP_WITHOUT_SERVER();
    PrivateServer server;
    ASSERT_TRUE(server.started());
    ASSERT_TRUE(loadOtherSink(server));
    ASSERT_EQ(server.pactl({"set-sink-volume", "othersink", "50%"}), 0);
    // The sine source: one channel, a steady signal; the recording cases
    // need it.
    const bool sine = server.pactl({"load-module", "module-sine-source", "source_name=sine", "frequency=440"}) == 0;
    if (sine) {
        ASSERT_EQ(server.pactl({"set-source-volume", "sine", "25%"}), 0);
        ASSERT_EQ(server.pactl({"set-default-source", "sine"}), 0);
    } else {
        std::printf("recording cases left out: %s has no module-sine-source\n", serverKind().c_str());
    }
    ModuleBesideSettings files;

    // probe lists what the settings match: the IDs and the names, the
    // defaults marked, no monitor among the recording devices.
    const auto listed = capture({SONDREL_PROBE, files.path(), "devices"});
    ASSERT_TRUE(listed);
    EXPECT_NE(listed->find("  ID:   testsink\n  name: Other-Headphones\n  ID:   othersink\nRecording devices (Flow=Capture):\n"),
              std::string::npos)
        << *listed;
    EXPECT_EQ(listed->find(".monitor"), std::string::npos) << *listed;
    if (sine) {
        EXPECT_NE(listed->find("  (the default)\n  ID:   sine"), std::string::npos) << *listed;
    }

    struct Case {
        const char* settings;
        const char* count;
        const char* volume;  // channel 0: 50 % reads 12.5, 25 % reads 1.6
        bool signal;         // channel 0 reads more than silence
    };
    const Case cases[] = {
        {"", "2", "100.0", false},
        {"Device=othersink\n", "2", "12.5", false},
        {"Device=other-HEAD\n", "2", "12.5", false},
        {"Device=sondrel-test\n", "2", "100.0", false},
        {"Device=no such device\n", "0", "Error: can't read volume", false},
        {"Flow=Capture\n", "1", "1.6", true},
        {"Flow=Capture\nDevice=sine\n", "1", "1.6", true},
        // An ID names its device whatever the flow.
        {"Flow=Capture\nDevice=othersink\n", "2", "12.5", false},
        {"Flow=Capture\nDevice=headphones\n", "0", "Error: can't read volume", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings);
        if (!sine && std::string(c.settings).find("Capture") != std::string::npos) continue;
        files.write(c.settings);
        LoadedModule module(files.path());
        ASSERT_TRUE(module.loaded()) << module.error();
        // The load's connect budget is 750 ms: a longer load met no device.
        EXPECT_EQ(module.channelCount(), c.count) << "loaded in " << module.loadMs() << " ms";
        EXPECT_EQ(module.systemVolume("0"), c.volume);
        if (c.signal) {
            const Polled peak = pollFor(4000, [&] { return module.channelPeak(0, "0"); },
                                        [](const std::string& answer) { return number(answer) > 1.0; });
            EXPECT_TRUE(peak.met) << "the source reads " << peak.answer;
            std::printf("%s: peak %s\n", c.settings, peak.answer.c_str());
        }
        EXPECT_TRUE(module.unload());
    }
}

// PulseAudio's sine source (amplitude 0.5) delivers its data in blocks about
// 2 s apart: a recording meter shows the signal all along, not only just
// after each block. A playback meter still reads 0 soon after playback stops.
TEST(PulseDeviceChoice, ARecordingMeterShowsItsSignalBetweenTheSourcesBlocks) {
    SKIP_WITHOUT_SERVER();
    PrivateServer server;
    ASSERT_TRUE(server.started());
    if (server.pactl({"load-module", "module-sine-source", "source_name=sine", "frequency=440"}) != 0)
        GTEST_SKIP() << serverKind() << " has no module-sine-source";
    ASSERT_EQ(server.pactl({"set-default-source", "sine"}), 0);
    ModuleBesideSettings files;
    files.write("Flow=Capture\n");
    LoadedModule module(files.path());
    ASSERT_TRUE(module.loaded()) << module.error();
    const Polled first = pollFor(6000, [&] { return module.channelPeak(0, "0"); }, near(50.0, 0.5));
    ASSERT_TRUE(first.met) << "the source reads " << first.answer;
    // 4 s of readings 50 ms apart: two blocks or more.
    int off = 0;
    std::string worst;
    for (int i = 0; i < 80; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const std::string peak = module.channelPeak(0, "0");
        if (!near(50.0, 0.5)(peak)) {
            if (off++ == 0) worst = peak;
        }
    }
    std::printf("recording meter on the sine source: %d of 80 readings off 50 +- 0.5 (the first: %s)\n", off,
                worst.c_str());
    EXPECT_EQ(off, 0) << "the first reading off: " << worst;
    EXPECT_TRUE(module.unload());

    // Playback: the meter falls to 0 soon after the player ends.
    files.write("");
    LoadedModule playback(files.path());
    ASSERT_TRUE(playback.loaded()) << playback.error();
    {
        Tone tone(0.5f, 0.5f);
        ASSERT_TRUE(tone.playing());
        ASSERT_TRUE(pollFor(6000, [&] { return playback.channelPeak(0, "0"); }, near(50.0, 1.0)).met);
    }
    const auto stopped = Clock::now();
    const Polled silent = pollFor(3000, [&] { return playback.channelPeak(0, "0", "", "1"); }, is("0.000000"));
    EXPECT_TRUE(silent.met) << "the playback meter reads " << silent.answer;
    std::printf("playback meter at 0 %.0f ms after the player ended\n", msSince(stopped));
}

TEST(PulseDeviceChoice, FollowingRecordingSwitchesWithTheDefaultSource) {
    SKIP_WITHOUT_SERVER();
    PrivateServer server;
    ASSERT_TRUE(server.started());
    for (const char* name : {"sine", "othersine"})
        if (server.pactl({"load-module", "module-sine-source", std::string("source_name=") + name}) != 0)
            GTEST_SKIP() << serverKind() << " has no module-sine-source";
    ASSERT_EQ(server.pactl({"set-source-volume", "sine", "25%"}), 0);
    ASSERT_EQ(server.pactl({"set-source-volume", "othersine", "50%"}), 0);
    ASSERT_EQ(server.pactl({"set-default-source", "sine"}), 0);
    ModuleBesideSettings files;
    files.write("FollowDefaultDevice=1\nFlow=Capture\n");
    LoadedModule module(files.path());
    ASSERT_TRUE(module.loaded()) << module.error();
    EXPECT_EQ(module.systemVolume("0"), "1.6");  // 25 %

    // A new default sink is no concern of a recording meter; a new default
    // source is.
    ASSERT_EQ(server.pactl({"load-module", "module-null-sink", "sink_name=othersink"}), 0);
    ASSERT_EQ(server.pactl({"set-default-sink", "othersink"}), 0);
    ASSERT_EQ(server.pactl({"set-default-source", "othersine"}), 0);
    const Polled switched = pollFor(6000, [&] { return module.systemVolume("0"); },
                                    [](const std::string& answer) { return answer == "12.5"; });
    EXPECT_TRUE(switched.met) << "the volume reads " << switched.answer;
    EXPECT_EQ(module.channelCount(), "1");
    EXPECT_TRUE(module.unload());
}

// A settings file saved in an 8-bit code page (Notepad's "ANSI") that names a
// device with other letters than ASCII: read as Latin-1, as Windows reads it
// in its Western code page, and matched without case.
TEST(PulseDeviceChoice, AnAnsiSettingsFileNamesADeviceWithOtherLetters) {
    SKIP_WITHOUT_SERVER();
    PrivateServer server;
    ASSERT_TRUE(server.started());
    ASSERT_EQ(server.pactl({"load-module", "module-null-sink", "sink_name=lettersink", "channels=1",
                            "sink_properties=device.description=Kopfh\xC3\xB6rer"}),
              0);
    ASSERT_EQ(server.pactl({"set-sink-volume", "lettersink", "50%"}), 0);
    ModuleBesideSettings files;
    files.write("Device=KOPFH\xD6RER\n");
    LoadedModule module(files.path());
    ASSERT_TRUE(module.loaded()) << module.error();
    EXPECT_EQ(module.channelCount(), "1");
    EXPECT_EQ(module.systemVolume("0"), "12.5");
    EXPECT_TRUE(module.unload());
}

// probe diagnose over the stand-in: each load step's answer, the device
// chosen by name with its meter, and for a Device= that matches nothing the
// closest names.
TEST(PulseDeviceChoice, ProbeDiagnoseSaysWhichDeviceAndWhyNone) {
    SKIP_WITHOUT_SERVER();
    PrivateServer server;
    ASSERT_TRUE(server.started());
    ASSERT_TRUE(loadOtherSink(server));
    ModuleBesideSettings files;
    struct Case {
        const char* settings;
        std::vector<std::string> parts;  // parts of the report
    };
    const Case cases[] = {
        {"Device=other-HEAD\n",
         {"\n  6 Activate(IAudioMeterInformation)              S_OK (0x00000000)\n",
          "\n  7 GetMeteringChannelCount                       S_OK (0x00000000): 2\n",
          "\ndevice:     \"Other-Headphones\" (ID othersink): the first active playback device whose name contains "
          "Device=other-HEAD\n",
          "\nmeter:      the device's own peak meter (IAudioMeterInformation), 2 channels\n",
          "\nbackend:    the stand-in for Core Audio, pulse (the first of ", "\n  ChannelCount   \"2\"\n"}},
        // The capture stream, opened as the first query would; the device's
        // meter interface, which would run a second stream, not asked for.
        {"Device=other-HEAD\nMeter=Capture\n",
         {"\nmeter:      the playback device's loopback stream, 2 channels",
          "\n  6 Activate(IAudioMeterInformation)              not run: the capture stream meters (Meter=Capture or "
          "Level=RMS)\n"}},
        {"Device=Other-Headfones\n",
         {"\n  3 GetDevice, EnumAudioEndpoints(eRender)        E_NOTFOUND (0x80070490)\n",
          "\ndevice:     none: Device=Other-Headfones is no device's ID and is in none of the 2 playback devices' "
          "names; the closest: \"Other-Headphones\"\n",
          "\n  ChannelCount   \"0\"\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings);
        files.write(c.settings);
        const auto report = capture({SONDREL_PROBE, files.path(), "diagnose"});
        ASSERT_TRUE(report) << "probe diagnose failed";
        std::printf("probe diagnose with %s%s\n", c.settings, report->c_str());
        for (const std::string& part : c.parts) EXPECT_NE(report->find(part), std::string::npos) << part;
    }
}
