/*
 * Lets code outside the shared library link to what is marked.
 */
#pragma once

#define PLUGIN_SDK_API __attribute__((visibility("default")))
