// stb's code for the Windows build, compiled as C as stb is written, from
// the same Debian headers whose library the Linux build links: reading,
// scaling and writing images. Names of files reach it as UTF-8 and open as
// such.
#define STBI_WINDOWS_UTF8
#define STBIW_WINDOWS_UTF8
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_RESIZE_IMPLEMENTATION
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image.h>
#include <stb/stb_image_resize.h>
#include <stb/stb_image_write.h>
