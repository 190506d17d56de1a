// The host's plug-in interface, in one include.
#pragma once

#include "plugin/Configuration.h"
#include "plugin/Expression.h"
#include "plugin/Plugin.h"
#include "plugin/Results.h"
#include "plugin/String.h"
#include "plugin/StringVector.h"
