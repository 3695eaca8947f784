/* The password encipherer: turns a user name and password into the printable text
 * that travels in login headers in place of the password. The client library calls it
 * at connect and for the subscriber address; the reference server calls it to check
 * the text it receives. It keeps no key of its own and never returns the password. */
#ifndef TERVCRYPT_H
#define TERVCRYPT_H

/* Calling convention and export marking: the platform's standard convention for
 * system interfaces (__stdcall on Win32, none elsewhere). */
#if defined(_WIN32)
#define TERVCRYPT_CALL __stdcall
#if defined(TERVCRYPT_BUILDING)
#define TERVCRYPT_EXPORT __declspec(dllexport)
#else
#define TERVCRYPT_EXPORT __declspec(dllimport)
#endif
#else
#define TERVCRYPT_CALL
#define TERVCRYPT_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes of EncryptPassword. */
enum {
    TERVCRYPT_OK = 0,               /* out holds the enciphered text */
    TERVCRYPT_INVALID_ARGUMENT = 1, /* a null pointer, or size less than 1; out untouched */
    TERVCRYPT_CRYPTO_FAILURE = 2    /* the digest could not be computed; out holds "" */
};

/* EncryptPassword(user, password, out, size)
 *
 * Computes HMAC-SHA-256 over the bytes of `user` (without its NUL), keyed with the
 * bytes of `password` (without its NUL), encodes the 32-byte digest in Base64 with the
 * standard alphabet ("A-Z a-z 0-9 + /", "=" fill, no line breaks: 44 characters), and
 * writes the first `size` characters of that text to `out` followed by a NUL.
 *
 * - `user`, `password`: NUL-terminated texts; either may be empty.
 * - `out`: the caller's buffer of at least size + 1 bytes. It receives
 *   min(size, 44) characters and a NUL; nothing is written past out[min(size, 44)].
 * - `size`: the largest number of characters wanted, at least 1. The client library
 *   passes a 33-byte field and size 32, so the text sent is the first 32 characters.
 *
 * The result is deterministic: the same user and password always give the same text,
 * so a server that knows the password checks a login by computing the same text and
 * comparing. The text is printable ASCII; its only "=" is the fill at the end of the
 * full 44-character text, which a size of 43 or less cuts off.
 *
 * Returns TERVCRYPT_OK, TERVCRYPT_INVALID_ARGUMENT or TERVCRYPT_CRYPTO_FAILURE.
 * Safe to call from several threads at once. */
TERVCRYPT_EXPORT int TERVCRYPT_CALL EncryptPassword(const char* user, const char* password, char* out, int size);

#ifdef __cplusplus
}
#endif

#endif /* TERVCRYPT_H */
