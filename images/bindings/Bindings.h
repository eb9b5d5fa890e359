// The handler declarations of every area of the class library, for the
// native tables (ImageTables.cpp).
#pragma once

#include "images/ClassNatives.h"
#include "images/ConsoleNatives.h"
#include "images/ErrorClassNatives.h"
#include "images/bindings/array/Natives.h"
#include "images/bindings/describe/Natives.h"
#include "images/bindings/host/Natives.h"
#include "images/bindings/media/Natives.h"
#include "images/bindings/text/Natives.h"
#include "images/bindings/vector/Natives.h"
#include "images/bindings/xml/Natives.h"
