// kelmdb: tools for data and index files (placeholder).
int main() { return 2; }
