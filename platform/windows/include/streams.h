// Streams of our own on Windows, which has no fopencookie: a card's file
// with its sync at close, write limit and fault hooks, a registered device's
// file. Every object of the Windows build takes this header first (a forced
// include), so that its stream calls reach the dispatchers below, which give
// a C runtime FILE to msvcrt and one of ours to its cookie.
#pragma once

// mingw's printf and the rest are inline functions; shared between objects
// (C++ inline), the system's copy, whose calls the build renames, and the
// PC's would be one: each object keeps its own.
#include <_mingw.h>
#undef __mingw_ovr
#undef __mingw_static_ovr
#define __mingw_ovr static inline __cdecl
#define __mingw_static_ovr __mingw_ovr

#include <stddef.h>
#include <stdio.h>
#include <sys/types.h>
#ifdef __cplusplus
// <cstdio> takes back every macro of these names: it comes first.
#include <cstdio>
#endif

typedef long long off64_t;
typedef ssize_t cookie_read_function_t(void* cookie, char* buffer, size_t size);
typedef ssize_t cookie_write_function_t(void* cookie, const char* buffer, size_t size);
typedef int cookie_seek_function_t(void* cookie, off64_t* offset, int whence);
typedef int cookie_close_function_t(void* cookie);
typedef struct {
    cookie_read_function_t* read;
    cookie_write_function_t* write;
    cookie_seek_function_t* seek;
    cookie_close_function_t* close;
} cookie_io_functions_t;

#ifdef __cplusplus
extern "C" {
#endif
FILE* fopencookie(void* cookie, const char* mode, cookie_io_functions_t io);
size_t hostRoutedFread(void* buffer, size_t size, size_t count, FILE* stream);
size_t hostRoutedFwrite(const void* buffer, size_t size, size_t count, FILE* stream);
int hostRoutedFseek(FILE* stream, long offset, int whence);
long hostRoutedFtell(FILE* stream);
int hostRoutedFseeko(FILE* stream, off64_t offset, int whence);
off64_t hostRoutedFtello(FILE* stream);
int hostRoutedFclose(FILE* stream);
int hostRoutedFerror(FILE* stream);
int hostRoutedFeof(FILE* stream);
void hostRoutedClearerr(FILE* stream);
int hostRoutedSetvbuf(FILE* stream, char* buffer, int mode, size_t size);
int hostRoutedFflush(FILE* stream);
int hostRoutedFgetc(FILE* stream);
char* hostRoutedFgets(char* s, int size, FILE* stream);
#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
namespace std {
using ::hostRoutedClearerr;
using ::hostRoutedFclose;
using ::hostRoutedFeof;
using ::hostRoutedFerror;
using ::hostRoutedFflush;
using ::hostRoutedFgetc;
using ::hostRoutedFgets;
using ::hostRoutedFread;
using ::hostRoutedFseek;
using ::hostRoutedFtell;
using ::hostRoutedFwrite;
using ::hostRoutedSetvbuf;
}  // namespace std
#endif

// Every call, C and C++, takes the dispatcher.
#undef fseeko
#undef ftello
#undef fseeko64
#undef ftello64
#undef getc
#define fread hostRoutedFread
#define fwrite hostRoutedFwrite
#define fseek hostRoutedFseek
#define ftell hostRoutedFtell
#define fseeko hostRoutedFseeko
#define ftello hostRoutedFtello
#define fseeko64 hostRoutedFseeko
#define ftello64 hostRoutedFtello
#define fclose hostRoutedFclose
#define ferror hostRoutedFerror
#define feof hostRoutedFeof
#define clearerr hostRoutedClearerr
#define setvbuf hostRoutedSetvbuf
#define fflush hostRoutedFflush
#define fgetc hostRoutedFgetc
#define getc hostRoutedFgetc
#define fgets hostRoutedFgets
