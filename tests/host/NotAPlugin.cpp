// A loadable library without the plug-in entry points.
extern "C" __attribute__((visibility("default"))) int notAPlugin();

int notAPlugin() { return 0; }
