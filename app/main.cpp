// The program. For now it starts, says which version it is and ends.
#include <cstdio>

int main()
{
    std::printf("Tarvex DJ zarno Version 1.2.1\n");
    return 0;
}
