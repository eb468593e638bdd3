// The COM types and the four Core Audio interfaces, declared for systems
// without the Windows SDK. Method names, argument types and their order are
// those of the public Windows interfaces, so that the same query code and the
// same test doubles compile on every target.
#pragma once

#include <cstdint>

using HRESULT = std::int32_t;
using BOOL = std::int32_t;
using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using UINT = std::uint32_t;
using UINT32 = std::uint32_t;
using DWORD = std::uint32_t;
using ULONG = std::uint32_t;
using LPVOID = void*;
using LPWSTR = wchar_t*;
using LPCWSTR = const wchar_t*;
using UINT64 = std::uint64_t;
using HANDLE = void*;
// Time in units of 100 ns.
using REFERENCE_TIME = std::int64_t;

// The fields need no padding: 4 + 2 + 2 + 8 bytes make 16, each on its natural boundary.
struct GUID {
    std::uint32_t Data1;
    std::uint16_t Data2;
    std::uint16_t Data3;
    std::uint8_t Data4[8];
};
using IID = GUID;
using CLSID = GUID;
using REFIID = const IID&;
using REFCLSID = const CLSID&;
using LPCGUID = const GUID*;

// Compares field by field, cheapest first. Only == is defined, so callers write !(a == b), as the
// class creation function does with its class and interface ids; that form also compiles before
// C++20.
inline bool operator==(const GUID& a, const GUID& b) {
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
    for (int i = 0; i < 8; ++i)
        if (a.Data4[i] != b.Data4[i]) return false;
    return true;
}

#define STDMETHODCALLTYPE
// Only the sign bit decides, so S_FALSE and AUDCLNT_S_BUFFER_EMPTY count as success and need a
// test of their own where they matter. Without the cast an unsigned value such as 0x80004005 would
// be >= 0 and pass for success.
#define SUCCEEDED(hr) (static_cast<HRESULT>(hr) >= 0)
#define FAILED(hr) (static_cast<HRESULT>(hr) < 0)

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
// A hex literal above 0x7FFFFFFF is unsigned; the cast wraps it to the negative number FAILED
// looks for, here -2147467263.
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = static_cast<HRESULT>(0x80040111u);
// The creation function answers this for a class id other than the device enumerator's; a known
// class asked for a wrong interface, or with an outer object, gets E_NOINTERFACE instead.
constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154u);
// HRESULT_FROM_WIN32(ERROR_NOT_FOUND): no such device
constexpr HRESULT E_NOTFOUND = static_cast<HRESULT>(0x80070490u);
// The endpoint's device has gone (unplugged, disabled, the audio service
// restarted).
constexpr HRESULT AUDCLNT_E_DEVICE_INVALIDATED = static_cast<HRESULT>(0x88890004u);
// The audio service is not running.
constexpr HRESULT AUDCLNT_E_SERVICE_NOT_RUNNING = static_cast<HRESULT>(0x88890010u);
// A stream asked of an endpoint of the wrong flow (loopback on a recording
// device, or where the system has no loopback).
constexpr HRESULT AUDCLNT_E_WRONG_ENDPOINT_TYPE = static_cast<HRESULT>(0x88890003u);
// The audio codes share the upper half 0x8889 and differ in the lower one. The success code
// AUDCLNT_S_BUFFER_EMPTY has 0x0889 there, the same without the failure bit.
constexpr HRESULT AUDCLNT_E_NOT_INITIALIZED = static_cast<HRESULT>(0x88890001u);
constexpr HRESULT AUDCLNT_E_ALREADY_INITIALIZED = static_cast<HRESULT>(0x88890002u);
constexpr HRESULT AUDCLNT_E_UNSUPPORTED_FORMAT = static_cast<HRESULT>(0x88890008u);
constexpr HRESULT AUDCLNT_E_OUT_OF_ORDER = static_cast<HRESULT>(0x88890007u);
constexpr HRESULT AUDCLNT_E_INVALID_SIZE = static_cast<HRESULT>(0x88890009u);
// GetBuffer found no packet.
constexpr HRESULT AUDCLNT_S_BUFFER_EMPTY = static_cast<HRESULT>(0x08890001u);
// The object's server has gone away.
constexpr HRESULT RPC_E_DISCONNECTED = static_cast<HRESULT>(0x80010108u);
// A plain Win32 error number, not an HRESULT: being positive it would pass SUCCEEDED, so it has to
// go through HRESULT_FROM_WIN32 before a comparison, which gives 0x800706BA.
constexpr DWORD RPC_S_SERVER_UNAVAILABLE = 1722;
// Keeps the low 16 bits and sets the failure bit and the Win32 facility: 1168 is 0x490 and becomes
// 0x80070490, E_NOTFOUND. 0 stays S_OK. The argument must be a Win32 code, since an HRESULT would
// be changed: 0x80004005 would come out as 0x80074005.
constexpr HRESULT HRESULT_FROM_WIN32(DWORD error) {
    return error == 0 ? S_OK : static_cast<HRESULT>((error & 0xFFFFu) | 0x80070000u);
}

constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
constexpr DWORD CLSCTX_REMOTE_SERVER = 0x10;
constexpr DWORD CLSCTX_ALL = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER |
                             CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;

// These are plain values, not flags: eRender | eCapture is 1, which is eCapture again, so both
// flows together have to be asked for with eAll.
enum EDataFlow { eRender = 0, eCapture = 1, eAll = 2 };
enum ERole { eConsole = 0, eMultimedia = 1, eCommunications = 2 };

// Types that appear only in methods the module never calls.
struct IAudioEndpointVolumeCallback;

// The base of the interfaces below. Their own methods follow these three in the virtual table, so
// the order of declarations is part of the interface and must not change.
struct IUnknown {
    virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) = 0;
    virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
    virtual ULONG STDMETHODCALLTYPE Release() = 0;
protected:
    // Protected, so that delete on an interface pointer does not compile and an object's life ends
    // through Release alone. It is not virtual, which keeps it out of the virtual table; the
    // implementing class has to destroy itself as its own type.
    ~IUnknown() = default;
};
using LPUNKNOWN = IUnknown*;

// A property is named by both parts together. No operator== is declared for the pair, so a
// comparison has to check fmtid and pid.
struct PROPERTYKEY {
    GUID fmtid;
    DWORD pid;
};
using REFPROPERTYKEY = const PROPERTYKEY&;

using VARTYPE = std::uint16_t;
// Zero, so PROPVARIANT{} is an empty variant. The library's clear function leaves a value in this
// state, and clearing it again frees nothing.
constexpr VARTYPE VT_EMPTY = 0;
constexpr VARTYPE VT_LPWSTR = 31;

// The variant's type and the one value the module reads; the union has the
// room of the Windows layout's largest plain member.
struct PROPVARIANT {
    // Says which union member holds the value and must be read first. The clear function frees
    // pwszVal only when this is VT_LPWSTR.
    VARTYPE vt;
    // With vt these fill 8 bytes, which puts the union at offset 8.
    std::uint16_t wReserved1, wReserved2, wReserved3;
    union {
        // Comes from malloc and belongs to the variant. Copying the struct copies just the
        // pointer, so only one of the copies may be cleared.
        LPWSTR pwszVal;
        // Gives the union its 16 bytes, and the whole struct 24.
        std::uint64_t uhVal[2];
    };
};

constexpr DWORD STGM_READ = 0x0;
// The states are single bits that can be joined into the stateMask of EnumAudioEndpoints: active
// or unplugged is 0x9.
constexpr DWORD DEVICE_STATE_ACTIVE = 0x1;
constexpr DWORD DEVICE_STATE_UNPLUGGED = 0x8;

struct IPropertyStore : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetCount(DWORD* count) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetAt(DWORD index, PROPERTYKEY* key) = 0;
    // The caller owns the value filled in and hands it to the library's clear function when done,
    // or its string leaks.
    virtual HRESULT STDMETHODCALLTYPE GetValue(REFPROPERTYKEY key, PROPVARIANT* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetValue(REFPROPERTYKEY key, const PROPVARIANT& value) = 0;
    virtual HRESULT STDMETHODCALLTYPE Commit() = 0;
protected:
    // Each derived interface repeats the protected destructor, because the implicit one would be
    // public and let delete compile on this type.
    ~IPropertyStore() = default;
};

// Implemented by the client and registered with the enumerator; the
// enumerator calls it on a thread of its own.
struct IMMNotificationClient : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE OnDeviceStateChanged(LPCWSTR deviceId, DWORD newState) = 0;
    virtual HRESULT STDMETHODCALLTYPE OnDeviceAdded(LPCWSTR deviceId) = 0;
    virtual HRESULT STDMETHODCALLTYPE OnDeviceRemoved(LPCWSTR deviceId) = 0;
    virtual HRESULT STDMETHODCALLTYPE OnDefaultDeviceChanged(EDataFlow flow, ERole role,
                                                             LPCWSTR defaultDeviceId) = 0;
    // The key comes by value here, not as REFPROPERTYKEY as in the property store; an
    // implementation that takes a reference would not override this method.
    virtual HRESULT STDMETHODCALLTYPE OnPropertyValueChanged(LPCWSTR deviceId, const PROPERTYKEY key) = 0;
protected:
    ~IMMNotificationClient() = default;
};

struct IMMDevice : IUnknown {
    // The result is untyped, so the compiler cannot check that iid belongs to the pointer type
    // passed in object; the caller must keep the two in step.
    virtual HRESULT STDMETHODCALLTYPE Activate(REFIID iid, DWORD clsCtx, PROPVARIANT* activationParams,
                                               void** object) = 0;
    virtual HRESULT STDMETHODCALLTYPE OpenPropertyStore(DWORD access, IPropertyStore** properties) = 0;
    // The string passes to the caller, who returns it through the library's memory-free function,
    // std::free on this platform.
    virtual HRESULT STDMETHODCALLTYPE GetId(LPWSTR* id) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetState(DWORD* state) = 0;
protected:
    ~IMMDevice() = default;
};

struct IMMDeviceCollection : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetCount(UINT* count) = 0;
    virtual HRESULT STDMETHODCALLTYPE Item(UINT index, IMMDevice** device) = 0;
protected:
    ~IMMDeviceCollection() = default;
};

struct IMMDeviceEnumerator : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE EnumAudioEndpoints(EDataFlow dataFlow, DWORD stateMask,
                                                         IMMDeviceCollection** devices) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDefaultAudioEndpoint(EDataFlow dataFlow, ERole role,
                                                              IMMDevice** endpoint) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDevice(LPCWSTR id, IMMDevice** device) = 0;
    virtual HRESULT STDMETHODCALLTYPE RegisterEndpointNotificationCallback(IMMNotificationClient* client) = 0;
    // Takes the same pointer that was registered, so the caller has to keep it and the client
    // alive until this call.
    virtual HRESULT STDMETHODCALLTYPE UnregisterEndpointNotificationCallback(IMMNotificationClient* client) = 0;
protected:
    ~IMMDeviceEnumerator() = default;
};

// Levels come in two scales, decibels and a scalar from 0 to 1. Both are float, so a mix-up
// compiles: 0.5 is half the range as a scalar but half a decibel of gain as a level.
struct IAudioEndpointVolume : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE RegisterControlChangeNotify(IAudioEndpointVolumeCallback* notify) = 0;
    virtual HRESULT STDMETHODCALLTYPE UnregisterControlChangeNotify(IAudioEndpointVolumeCallback* notify) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetChannelCount(UINT* channelCount) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetMasterVolumeLevel(float levelDB, LPCGUID eventContext) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetMasterVolumeLevelScalar(float level, LPCGUID eventContext) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMasterVolumeLevel(float* levelDB) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMasterVolumeLevelScalar(float* level) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetChannelVolumeLevel(UINT channel, float levelDB, LPCGUID eventContext) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetChannelVolumeLevelScalar(UINT channel, float level,
                                                                  LPCGUID eventContext) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetChannelVolumeLevel(UINT channel, float* levelDB) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetChannelVolumeLevelScalar(UINT channel, float* level) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetMute(BOOL mute, LPCGUID eventContext) = 0;
    // BOOL is 32 bits wide, so the address of a C++ bool will not do here.
    virtual HRESULT STDMETHODCALLTYPE GetMute(BOOL* mute) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetVolumeStepInfo(UINT* step, UINT* stepCount) = 0;
    virtual HRESULT STDMETHODCALLTYPE VolumeStepUp(LPCGUID eventContext) = 0;
    virtual HRESULT STDMETHODCALLTYPE VolumeStepDown(LPCGUID eventContext) = 0;
    virtual HRESULT STDMETHODCALLTYPE QueryHardwareSupport(DWORD* hardwareSupportMask) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetVolumeRange(float* levelMinDB, float* levelMaxDB,
                                                     float* volumeIncrementDB) = 0;
protected:
    ~IAudioEndpointVolume() = default;
};

struct IAudioMeterInformation : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetPeakValue(float* peak) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMeteringChannelCount(UINT* channelCount) = 0;
    // peakValues must have room for channelCount floats; the count comes from
    // GetMeteringChannelCount.
    virtual HRESULT STDMETHODCALLTYPE GetChannelsPeakValues(UINT32 channelCount, float* peakValues) = 0;
    virtual HRESULT STDMETHODCALLTYPE QueryHardwareSupport(DWORD* hardwareSupportMask) = 0;
protected:
    ~IAudioMeterInformation() = default;
};

// The sample format of a stream, with the room of the Windows layout (packed).
constexpr WORD WAVE_FORMAT_PCM = 1;
constexpr WORD WAVE_FORMAT_IEEE_FLOAT = 3;
// The tag only says that a WAVEFORMATEXTENSIBLE follows; whether samples are integer or float is
// then told by SubFormat.
constexpr WORD WAVE_FORMAT_EXTENSIBLE = 0xFFFE;
#pragma pack(push, 1)
// Packing makes this 18 bytes; with normal alignment it would be padded to 20 and the extension's
// fields would move.
struct WAVEFORMATEX {
    WORD wFormatTag;
    WORD nChannels;
    DWORD nSamplesPerSec;
    DWORD nAvgBytesPerSec;
    // Bytes in one frame across all channels: 2 channels of 32 bits give 8. At 48000 frames a
    // second nAvgBytesPerSec is then 384000.
    WORD nBlockAlign;
    WORD wBitsPerSample;
    // Bytes that follow this struct. The extensible form is 40 bytes in all, so it needs at least
    // 22 here before a pointer may be cast to it.
    WORD cbSize;
};
struct WAVEFORMATEXTENSIBLE {
    WAVEFORMATEX Format;
    union {
        WORD wValidBitsPerSample;
        WORD wSamplesPerBlock;
        WORD wReserved;
    } Samples;
    DWORD dwChannelMask;
    GUID SubFormat;
};
#pragma pack(pop)

enum AUDCLNT_SHAREMODE { AUDCLNT_SHAREMODE_SHARED = 0, AUDCLNT_SHAREMODE_EXCLUSIVE = 1 };
constexpr DWORD AUDCLNT_STREAMFLAGS_LOOPBACK = 0x00020000;
// The buffer flags are bits and may come together, as 0x3 for a gap and silence, so each is tested
// with & and not with ==.
constexpr DWORD AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY = 0x1;
// The packet's bytes are to be ignored and its frames taken as zeros.
constexpr DWORD AUDCLNT_BUFFERFLAGS_SILENT = 0x2;
constexpr DWORD AUDCLNT_BUFFERFLAGS_TIMESTAMP_ERROR = 0x4;

struct IAudioClient : IUnknown {
    // Durations are in units of 100 ns, so 25 ms is 250000. Initialize must succeed before
    // GetService or Start is of use.
    virtual HRESULT STDMETHODCALLTYPE Initialize(AUDCLNT_SHAREMODE shareMode, DWORD streamFlags,
                                                 REFERENCE_TIME bufferDuration, REFERENCE_TIME periodicity,
                                                 const WAVEFORMATEX* format, LPCGUID sessionGuid) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetBufferSize(UINT32* frames) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetStreamLatency(REFERENCE_TIME* latency) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCurrentPadding(UINT32* frames) = 0;
    virtual HRESULT STDMETHODCALLTYPE IsFormatSupported(AUDCLNT_SHAREMODE shareMode, const WAVEFORMATEX* format,
                                                        WAVEFORMATEX** closest) = 0;
    // The format is allocated for the caller, who frees it through the library's memory-free
    // function.
    virtual HRESULT STDMETHODCALLTYPE GetMixFormat(WAVEFORMATEX** format) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDevicePeriod(REFERENCE_TIME* defaultPeriod, REFERENCE_TIME* minimumPeriod) = 0;
    virtual HRESULT STDMETHODCALLTYPE Start() = 0;
    virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
    virtual HRESULT STDMETHODCALLTYPE SetEventHandle(HANDLE event) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetService(REFIID iid, void** service) = 0;
protected:
    ~IAudioClient() = default;
};

struct IAudioCaptureClient : IUnknown {
    // An empty queue answers AUDCLNT_S_BUFFER_EMPTY, which passes SUCCEEDED, so a reader must
    // check for it before touching data. A packet obtained is given back with ReleaseBuffer before
    // the next is asked for.
    virtual HRESULT STDMETHODCALLTYPE GetBuffer(BYTE** data, UINT32* frames, DWORD* flags, UINT64* devicePosition,
                                                UINT64* counterPosition) = 0;
    // Counts frames, not bytes or samples: 480 frames of stereo float are 3840 bytes.
    virtual HRESULT STDMETHODCALLTYPE ReleaseBuffer(UINT32 frames) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetNextPacketSize(UINT32* frames) = 0;
protected:
    ~IAudioCaptureClient() = default;
};
