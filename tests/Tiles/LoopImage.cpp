// The disk-image helper of the volume tests, built into this program too.
#include "../Volumes/LoopImage.cpp"
