// The floor of kelmo-desktop's start: a program that does nothing, linked to every library the executable
// links (bench/CMakeLists.txt), so that its exec-to-exit time is the loader's share alone.

int main() {
    return 0;
}
