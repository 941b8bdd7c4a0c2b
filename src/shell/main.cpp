#include "app_shell.h"

int main(int argc, char** argv)
{
    tarnwell::run(argc, argv);
}
