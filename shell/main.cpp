// korvex: the shell executable's entry point.
#include "shell/CrashHandler.h"
#include "shell/Shell.h"

#include <cstdio>

int main(int argc, char** argv) {
    // Comes before the shell is constructed, so its construction is covered too.
    korvex::installCrashHandler();
    korvex::Shell shell;
    korvex::Shell::Result result = shell.run(argc, argv);
    // The exit status is passed on whether or not this prints.
    if (shell.settings().errorDialog && result.returnedNormally) {
        std::printf("error %d", result.status);
        std::fflush(stdout);
    }
    return result.status;
}
