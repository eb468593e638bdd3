// The keys of the settings file's [Sondrel] section, one line each:
//   SONDREL_SETTING(field, Name, default, Kind)
// field names the member of ModuleSettings, Name the key (any case in the
// file), default the value without the key, and Kind how a value is read
// (module_settings.h): FlagSetting, TextSetting<room>, ChoiceSetting<Enum,
// words>, NumberSetting<min, max>. A key's first line counts; an empty or
// unreadable value gives the default. Every key needs its section in
// release/README.txt.in (a line "@SETTING Name@"), which scripts/package checks.
// No include guard: the includer defines SONDREL_SETTING.
SONDREL_SETTING(followDefaultDevice, FollowDefaultDevice, false, FlagSetting)
SONDREL_SETTING(device, Device, {}, TextSetting<kDeviceSettingRoom>)
SONDREL_SETTING(flow, Flow, DeviceFlow::Render, ChoiceSetting<DeviceFlow, kDeviceFlowWords>)
SONDREL_SETTING(meter, Meter, MeterChoice::Endpoint, ChoiceSetting<MeterChoice, kMeterChoiceWords>)
SONDREL_SETTING(level, Level, LevelKind::Peak, ChoiceSetting<LevelKind, kLevelKindWords>)
SONDREL_SETTING(windowMs, Window, kDefaultRmsWindowMs, NumberSetting<kMinRmsWindowMs, kMaxRmsWindowMs>)
