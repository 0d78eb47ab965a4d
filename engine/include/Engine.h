// The engine's public operations: the one header the game includes.
#pragma once
#include "engine/Window.h"
#include "engine/Log.h"
#include "engine/Memory.h"
#include "engine/Time.h"
#include "engine/Input.h"
#include "engine/File.h"
#include "engine/BaseImage.h"
#include "engine/Graphics.h"
#include "engine/Sound.h"
#include "engine/Music.h"
#include "engine/SaveData.h"
#include "engine/Font.h"
