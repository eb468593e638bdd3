#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "endpoint/default_device_follower.h"
#include "endpoint/device_choice.h"
#include "text/wide_text.h"
#include "tests/module_state.h"

namespace {

// Speakers (the playback default), then in the platform's order: a
// Bluetooth headset that is not active, USB headphones, a USB microphone
// and a line input, the recording default.
class DeviceChoiceTest : public PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        platform.addDevice(L"{bt-headset}", L"Headphones (Bluetooth)", eRender).active = false;
        platform.addDevice(L"{usb-headphones}", L"Headphones (USB \u00C4UDIO)", eRender);
        platform.addDevice(L"{usb-mic}", L"Microphone (USB \u00C4UDIO)", eCapture);
        platform.captureDefault = &platform.addDevice(L"{line-in}", L"Line In (Fake Audio)", eCapture);
    }
    // The ID of the device whose interfaces the endpoint opened, or "none".
    std::string openWith(const ModuleSettings& settings) {
        openAudioEndpoint(settings);
        std::string opened = "none";
        if (audioEndpoint.endpointDevice && platform.activated)
            opened.assign(platform.activated->id.begin(), platform.activated->id.end());
        closeAudioEndpoint();
        return opened;
    }
};

}  // namespace

TEST_F(DeviceChoiceTest, SettingsChooseTheDeviceByIdThenByNameWithinTheFlow) {
    constexpr DeviceFlow R = DeviceFlow::Render, C = DeviceFlow::Capture;
    // Longer than the setting's room: it names nothing, not the default.
    const std::string tooLong = "headphones" + std::string(kDeviceSettingRoom, ' ');
    struct Case {
        std::string device;
        DeviceFlow flow;
        const char* opened;
    };
    const Case cases[] = {
        {"", R, "{fake device 1}"},
        {"", C, "{line-in}"},
        {"{usb-headphones}", R, "{usb-headphones}"},
        // An ID names one device whatever the flow, while it is active.
        {"{usb-mic}", R, "{usb-mic}"},
        {"{bt-headset}", R, "none"},
        // A name: the first active device of the flow, any case.
        {"headphones", R, "{usb-headphones}"},
        {"HEADPHONES (usb", R, "{usb-headphones}"},
        {"usb", C, "{usb-mic}"},
        {"\xC3\xA4udio", R, "{usb-headphones}"},  // UTF-8 small a-umlaut
        {"audio", R, "{fake device 1}"},
        {"fake audio", C, "{line-in}"},
        // No match: no device.
        {"bluetooth", R, "none"},
        {"microphone", R, "none"},
        {"{usb-headphones} ", R, "none"},
        {"studio monitor", R, "none"},
        {tooLong, R, "none"},
        {tooLong, C, "none"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(openWith({.device = c.device, .flow = c.flow}), c.opened)
            << "Device=" << c.device << " Flow=" << kDeviceFlowWords[static_cast<int>(c.flow)];
        EXPECT_TRUE(platform.balanced()) << c.device << ": references held " << platform.referencesHeld()
                                         << ", names held " << platform.namesHeld;
    }
}

TEST_F(DeviceChoiceTest, ADeviceWhoseNameCannotBeReadIsPassedOver) {
    platform.devices[1].storeResult = E_FAIL;  // the USB headphones
    platform.addDevice(L"{hdmi}", L"Headphones out (HDMI)", eRender);
    EXPECT_EQ(openWith({.device = "headphones"}), "{hdmi}");
    platform.enumerator.enumResult = E_OUTOFMEMORY;
    EXPECT_EQ(openWith({.device = "headphones"}), "none");
    EXPECT_TRUE(platform.balanced());
}

TEST_F(DeviceChoiceTest, NoRecordingDeviceAnswersAsNoDevice) {
    platform.captureDefault = nullptr;
    openAudioEndpoint({.flow = DeviceFlow::Capture});
    EXPECT_FALSE(audioEndpoint.endpointDevice);
    EXPECT_EQ(audioEndpoint.meteringChannelCount, 0u);
    closeAudioEndpoint();
}

TEST_F(DeviceChoiceTest, FollowingARecordingDeviceHearsTheRecordingDefaultOnly) {
    openAudioEndpoint({.followDefaultDevice = true, .flow = DeviceFlow::Capture});
    startFollowingDefaultDevice();
    followDefaultDevice();  // registers
    ASSERT_TRUE(followingRegistered());
    EXPECT_EQ(platform.activated, platform.captureDefault);

    // The recording default moves to the USB microphone: a playback
    // notification leaves the device as it is, a recording one switches.
    FakeDevice& microphone = platform.devices[2];
    platform.captureDefault = &microphone;
    platform.activated = nullptr;
    platform.enumerator.notifyDefaultChanged(eRender, eConsole);
    followDefaultDevice();
    EXPECT_EQ(platform.activated, nullptr);
    platform.enumerator.notifyDefaultChanged(eCapture, eConsole);
    followDefaultDevice();
    EXPECT_EQ(platform.activated, &microphone);
    EXPECT_TRUE(publishedEndpoint().audioMeter);
    stopFollowingDefaultDevice();
    closeAudioEndpoint();
    EXPECT_TRUE(platform.balanced());
}

TEST_F(DeviceChoiceTest, AChosenDeviceUnpluggedAndPluggedInAgainIsFollowed) {
    // By name, and by ID: the system keeps an unplugged device's ID, which
    // must count as no device until it is active again.
    for (const char* device : {"headphones (usb", "{usb-headphones}"}) {
        SCOPED_TRACE(device);
        FakeDevice& headphones = platform.devices[1];
        openAudioEndpoint({.followDefaultDevice = true, .device = device});
        startFollowingDefaultDevice();
        followDefaultDevice();  // registers
        EXPECT_EQ(platform.activated, &headphones);

        // Unplugged: the held device is gone (a query's call says so) and
        // no other takes its place.
        headphones.active = false;
        platform.heldDeviceGone = true;
        platform.activated = nullptr;
        noteEndpointFailure(publishedEndpoint(), AUDCLNT_E_DEVICE_INVALIDATED);
        followDefaultDevice();
        EXPECT_FALSE(publishedEndpoint().endpointDevice);
        // Another device arriving or going changes nothing until one is
        // active; the default changing elsewhere opens no other device.
        platform.enumerator.notifyStateChanged(L"{usb-headphones}", DEVICE_STATE_UNPLUGGED);
        platform.enumerator.notifyDefaultChanged(eRender, eConsole);
        followDefaultDevice();
        EXPECT_FALSE(publishedEndpoint().endpointDevice);
        EXPECT_EQ(publishedEndpoint().meteringChannelCount, 0u);

        // Plugged in again.
        headphones.active = true;
        platform.heldDeviceGone = false;
        platform.enumerator.notifyStateChanged(L"{usb-headphones}", DEVICE_STATE_ACTIVE);
        followDefaultDevice();
        EXPECT_EQ(platform.activated, &headphones);
        EXPECT_TRUE(publishedEndpoint().audioMeter);
        EXPECT_EQ(publishedEndpoint().meteringChannelCount, 2u);
        stopFollowingDefaultDevice();
        closeAudioEndpoint();
        EXPECT_TRUE(platform.balanced());
    }
}

TEST(DeviceText, Utf8WidensWholeCharactersAndMalformedBytesReadAsReplacements) {
    struct Case {
        const char* utf8;
        std::size_t room;
        std::wstring wide;
    };
    const Case cases[] = {
        {"Mic", 8, L"Mic"},
        {"\xC3\x84" "b", 8, L"\u00C4b"},
        {"\xF0\x9F\x8E\xA7", 8, L"\U0001F3A7"},
        {"a\xFF" "b", 8, L"a\uFFFDb"},
        {"\xC0\xAF", 8, L"\uFFFD\uFFFD"},        // overlong
        {"\xED\xA0\x80", 8, L"\uFFFD\uFFFD\uFFFD"},  // a surrogate
        {"\xE2\x82", 8, L"\uFFFD\uFFFD"},         // cut short
        {"abcdef", 4, L"abc"},
        {"ab\xF0\x9F\x8E\xA7", sizeof(wchar_t) == 2 ? 4u : 3u, L"ab"},
    };
    for (const Case& c : cases) {
        wchar_t out[8];
        widenUtf8(c.utf8, out, c.room);
        EXPECT_EQ(std::wstring(out), c.wide) << c.utf8;
    }
}

TEST(DeviceText, NamesContainTheirPartsWithoutCase) {
    struct Case {
        const wchar_t* name;
        const wchar_t* part;
        bool contains;
    };
    const Case cases[] = {
        {L"Speakers (Realtek)", L"", true},
        {L"Speakers (Realtek)", L"SPEAKERS", true},
        {L"Speakers (Realtek)", L"tek)", true},
        {L"Speakers (Realtek)", L"tek) ", false},
        {L"Kopfh\u00F6rer", L"KOPFH\u00D6RER", true},
        {L"\u041C\u0438\u043A\u0440\u043E\u0444\u043E\u043D", L"\u043C\u0438\u043A", true},  // Cyrillic
        {L"a\u00D7b", L"a\u00F7b", false},  // multiplication and division signs stay apart
        {L"", L"x", false},
    };
    for (const Case& c : cases) EXPECT_EQ(nameContains(c.name, c.part), c.contains);
}
