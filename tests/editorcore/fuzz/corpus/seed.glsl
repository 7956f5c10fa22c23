#define A(x) \
  x /* c
*/ $y "s\"
void main() { float f = 1.5e+3f + 0x1Fu + .5 + 1..2; }
