/*
 * Stores the glue pointer as given, replacing the one set before.
 */
#include "fs/FsProvider.h"

FsProvider::FsProvider() = default;
FsProvider::~FsProvider() = default;

void FsProvider::setGlue(FsGlue* glue) { m_Glue = glue; }
