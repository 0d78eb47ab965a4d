// The engine's public operations: the one header the game includes.
#pragma once
#include "engine/Window.h"
#include "engine/Log.h"
#include "engine/Memory.h"
#if __has_include("engine/Time.h")
#include "engine/Time.h"
#endif
#if __has_include("engine/Input.h")
#include "engine/Input.h"
#endif
#if __has_include("engine/File.h")
#include "engine/File.h"
#endif
#if __has_include("engine/BaseImage.h")
#include "engine/BaseImage.h"
#endif
#if __has_include("engine/Graphics.h")
#include "engine/Graphics.h"
#endif
#if __has_include("engine/Sound.h")
#include "engine/Sound.h"
#endif
#if __has_include("engine/Music.h")
#include "engine/Music.h"
#endif
#include "engine/SaveData.h"
#if __has_include("engine/Font.h")
#include "engine/Font.h"
#endif
