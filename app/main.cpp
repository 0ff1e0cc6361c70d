/*
 * Passes the command line to RunVornal and returns its status.
 */
#include "app/vornalApp.h"

int main(int argc, char** argv)
{
    return RunVornal(argc, argv);
}
