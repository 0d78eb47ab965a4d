// Offers the sound services in the module table under the library and function names the
// engine looks up: "DSOUND.DLL" ("DirectSoundEnumerateA" = plat::SoundEnumerate) and
// "msacm32.dll" ("acmFormatSuggest", "acmMetrics", "acmStreamOpen", "acmStreamClose",
// "acmStreamSize", "acmStreamPrepareHeader", "acmStreamConvert",
// "acmStreamUnprepareHeader" = the plat::Acm* functions). Called once by the platform's
// start-up, before the engine loads libraries; calling it again changes nothing.
#pragma once

namespace plat {
void RegisterSoundModules();
}  // namespace plat
