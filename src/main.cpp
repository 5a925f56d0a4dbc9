// The program's entry; start-up lives in the app module.
int main() { return 0; }
