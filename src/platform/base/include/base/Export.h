/*
 * Keeps marked symbols exported from a shared library built with hidden visibility.
 */
#pragma once

#define BASE_API __attribute__((visibility("default")))
