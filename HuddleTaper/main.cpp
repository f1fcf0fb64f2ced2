// The app's entry: everything is built by the desktop composition.
#include "composition/desktop/DesktopComposition.h"

int main(int argc, char** argv) {
    return runDesktopApp(argc, argv);
}
