/*
 * TERVCliCodes: the meaning of any result code the TERVCli library can return, for
 * applications and command-line tools ("code, family, text").
 *
 * These functions are not part of libTERVCli's exports: they come in the static
 * library TERVCliCodes (libTERVCliCodes.a), linked into the application. A static
 * library rather than static inline functions in this header, because its texts are
 * built from the library's own tables of named codes, so that every number is written
 * down once; the client library's export list stays exactly its interface. The
 * archive is C++ inside: link it with the C++ run time, which libTERVCli needs anyway.
 * Every function may be called from any thread, with or without a handle.
 *
 * The same small numbers mean different things in different operations and families
 * (1, 2, 100 ...); the text of such a number lists each meaning with the operation or
 * family it comes from. A nonzero number in none of the families is the server's own
 * return code, passed through unchanged.
 */
#ifndef TERVCLI_CODES_H
#define TERVCLI_CODES_H

/* Families of result codes, as bits: one number can be in several. */
#define TERV_FAMILY_LIBRARY 1      /* the library's own codes of its operations */
#define TERV_FAMILY_TRANSPORT 2    /* the transport's codes (-1, -2, -99, 100 to 104, 9999) */
#define TERV_FAMILY_MIDDLEWARE 4   /* the middleware's reason codes (2003, 2054 ...) */
#define TERV_FAMILY_DRIVER 8       /* the driver transport's codes (1700 to 1741) */
#define TERV_FAMILY_CERTIFICATE 16 /* the certificate and RSA functions' codes */
#define TERV_FAMILY_SERVER 32      /* none of the above: the server's return code */

#ifdef __cplusplus
extern "C" {
#endif

/* The families a code belongs to (TERV_FAMILY_* bits); 0 for 0 (success), and
 * TERV_FAMILY_SERVER alone for a nonzero number that no family has. */
int TERVCodeFamilies(int nCode);

/* The name of one family bit ("library", "transport", "middleware", "driver",
 * "certificate", "server"); "" for anything else. Never null. */
const char* TERVFamilyName(int nFamily);

/* The meaning of a code, one line; every meaning it has, each with its source
 * ("GetValue: ...; transport: ..."). Never null; valid until the program ends. */
const char* TERVCodeText(int nCode);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* TERVCLI_CODES_H */
