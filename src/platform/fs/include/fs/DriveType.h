#pragma once

// What the scanner assumes of an automounted file system that it has not mounted yet.
enum DriveType : int {
    DRIVE_TYPE_OTHER = 0,
    DRIVE_TYPE_LOCAL = 2,
    DRIVE_TYPE_REMOTE = 4,
    // The scanner does not trigger an automount it knows nothing of.
    DRIVE_TYPE_NOT_ASSUMED = 32,
};
