/*
 * Makes the platform's own sound functions available by module and export name, so that code which
 * looks up DSOUND.DLL or msacm32.dll entries by name can be given them.
 */
#include "platform/SoundModules.h"

#include "platform/AudioCompression.h"
#include "platform/Modules.h"
#include "platform/SoundBuffers.h"

namespace plat {
namespace {

template <typename Function>
void Offer(const char* module, const char* name, Function function) {
  // The cast drops the function's signature, so whoever calls through the pointer must cast it
  // back to exactly the type registered here.
  RegisterModuleFunction(module, name, reinterpret_cast<void*>(function));
}

}  // namespace

void RegisterSoundModules() {
  Offer("DSOUND.DLL", "DirectSoundEnumerateA", &SoundEnumerate);
  Offer("msacm32.dll", "acmFormatSuggest", &AcmFormatSuggest);
  Offer("msacm32.dll", "acmMetrics", &AcmMetrics);
  Offer("msacm32.dll", "acmStreamOpen", &AcmStreamOpen);
  Offer("msacm32.dll", "acmStreamClose", &AcmStreamClose);
  Offer("msacm32.dll", "acmStreamSize", &AcmStreamSize);
  Offer("msacm32.dll", "acmStreamPrepareHeader", &AcmStreamPrepareHeader);
  Offer("msacm32.dll", "acmStreamConvert", &AcmStreamConvert);
  Offer("msacm32.dll", "acmStreamUnprepareHeader", &AcmStreamUnprepareHeader);
}

}  // namespace plat
