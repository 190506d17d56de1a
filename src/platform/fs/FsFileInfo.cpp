/*
 * Defaults the special members of FsFileInfo and its FieldSource, so copies are memberwise.
 */
#include "fs/FsFileInfo.h"

FsFileInfo::FsFileInfo() = default;
FsFileInfo::FsFileInfo(const FsFileInfo&) = default;
FsFileInfo& FsFileInfo::operator=(const FsFileInfo&) = default;
FsFileInfo::~FsFileInfo() = default;

FsFileInfo::FieldSource::~FieldSource() = default;
