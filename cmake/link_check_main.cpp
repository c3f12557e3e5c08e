// The entry point of the link checks: the program only has to link.
int main() {
  return 0;
}
