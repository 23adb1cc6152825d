// Defines a single function that takes nothing and returns 0.
int vistrel_placeholder() { return 0; }
