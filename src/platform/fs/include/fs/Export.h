/*
 * Keeps marked types linkable from outside the library, even under `-fvisibility=hidden`.
 */
#pragma once

#define FS_API __attribute__((visibility("default")))
