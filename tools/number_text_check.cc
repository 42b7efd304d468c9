// Replaced by the full checker.
int main() { return 0; }
