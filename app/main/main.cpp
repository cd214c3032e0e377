#include "app/kelvMain.h"

int main(int argc, char** argv)
{
    return kelvMain(argc, argv);
}
