// The shape of a query's answer, said once by its caller, and what a reader applied of it.
#pragma once

#include "fs/FsFileInfo.h"

#include <memory>

// What the caller reads of a query's answer (FsQuery::shapeAnswer). The providers keep and stat
// what it needs; the reader prepares it and answers which parts it applied to the records it
// gives (FsResultSetReader::applied). A part a reader did not apply, the caller applies itself:
// every reader, one that applies nothing too, gives a caller that does so the same answer.
struct FsAnswerShape {
    enum class Fields {
        MayBeRead, // not said: a walk leaves the stat to the reader, which stats ahead of its records
        Read,      // sizes, inodes or times are read: a walk stats each match where it reads it
        NotRead,   // only the texts and the link bit: nothing is stat'ed ahead
    };
    enum class Texts {
        Records,     // the records as they are, repeats included
        Directories, // only the directory of each record
        FullPaths,   // the directory and name of each record, joined
    };

    // Which records are taken, by their link bit.
    FsLinkSelection links = FsLinkSelection::All;
    Fields fields = Fields::MayBeRead;
    Texts texts = Texts::Records;
    // Whether each text of `texts` (directory or full path) is wanted once, the first of equal ones.
    bool eachTextOnce = false;
};

// What a reader applied of the shape. A part left false is the caller's to apply.
struct FsAppliedShape {
    // getNext gives only the records of the link selection.
    bool links = false;
    // FsFileInfo::getFullPath() holds each record's text of the shape (its directory alone for
    // Directories), in memory that `texts` keeps; nextFullPaths gives them too.
    bool fullPaths = false;
    // No text is given twice.
    bool eachTextOnce = false;
    std::shared_ptr<const void> texts;
    // How many threads the scanner settings of the query let the caller spend on work over the
    // answer (FsThreadPool::run).
    unsigned threads = 1;
};
