// Every level-1 name of the decoder library but GetFrame, and all level-2 names.
extern "C" {
void* GetDecoder(int) { return nullptr; }
int ReleaseDecoder(void*) { return -1; }
int SetParams(void*, int, int) { return -1; }
int SetBytes(void*, const unsigned char*, int, int, int, int) { return -1; }
int GetFrameInfo(void*, int*, int*, int*) { return -1; }
int GetDecType2(void*) { return -1; }
int SetParams2(void*, int, int) { return -1; }
int SetParser2(void*, int) { return -1; }
int GetFrame2(void*, unsigned char*, int) { return -1; }
}
