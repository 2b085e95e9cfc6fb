// kelmc: the Kelm compiler and disassembler (placeholder).
int main() { return 1; }
