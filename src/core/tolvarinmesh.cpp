#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc == 2 && (strcmp(argv[1], "-v") == 0 || strcmp(argv[1], "--version") == 0)) {
        printf("1.0.22\n");
        return 0;
    }
    return 0;
}
