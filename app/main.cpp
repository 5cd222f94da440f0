// Placeholder until the application entry lands.
int main() { return 0; }
