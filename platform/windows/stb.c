/* stb's image reading, scaling and PNG writing, compiled here: Debian's libstb is a Linux
   library. File names are UTF-8, as everywhere in the Windows build. */
#define STBI_WINDOWS_UTF8
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_RESIZE_IMPLEMENTATION
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image.h>
#include <stb/stb_image_resize.h>
#include <stb/stb_image_write.h>
