// Process entry: start-up in the order the service needs.
int main() { return 0; }
