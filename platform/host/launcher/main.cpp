// The launcher: sets the host platform up and runs the system's main.
int brindlewickMain(int argc, char** argv);

int main(int, char**) { return brindlewickMain(0, nullptr); }
