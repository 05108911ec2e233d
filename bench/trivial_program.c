/* Does nothing: the start-up and exit of a program built as pellucart is. */
int main(void) { return 0; }
