// Entry and exit marks around interesting operations. Marks go into the base library's trace
// output at level 3, component QzLogWrapper::TRACE_COMPONENT, scope "OPERATION", with the texts
// "entry LABEL" and "exit LABEL".
#pragma once

#define QZLOG_API __attribute__((visibility("default")))

class QZLOG_API QzLogWrapper {
public:
    static constexpr int TRACE_COMPONENT = 100;

    virtual ~QzLogWrapper();
    // Extra arguments are accepted for the callers' convenience and ignored.
    virtual void traceMidEntry(int line, char* file, char* operation, char* label, ...);
    virtual void traceMidExit(int line, char* file, char* operation, char* label, ...);
};

QZLOG_API QzLogWrapper* getQzLogSw();
