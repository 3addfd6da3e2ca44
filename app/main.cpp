// The TELVAR card utility.

#include "app/Program.h"

int main(int argc, char** argv) {
  return telvar::RunProgram(argc, argv);
}
