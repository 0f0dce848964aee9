/*
** The SQLCipher amalgamation as this project builds it, with the OpenSSL provider's
** page cipher, page HMAC and random bytes replaced by ones that keep their OpenSSL
** objects per codec.
**
** The stock functions fetch the cipher and the MAC from OpenSSL's provider store,
** make a context and free it again for every page (OpenSSL 3 does a locked lookup for
** each fetch), and take a process-wide mutex around an 80-byte RAND_bytes per page
** written: together about half the page cipher's cost. Here each codec keeps its
** fetched AES-256-CBC, its HMAC context (keyed once while the key stays the same) and a
** buffer of random bytes drawn from RAND_bytes a few kilobytes at a time. What is
** computed is unchanged: AES-256-CBC without padding over the page with its IV, the
** HMAC (SHA1, SHA256 or SHA512, as the codec asks) over the ciphertext, the IV and the
** page number, and fresh random bytes for every IV and reserve; a file written here is
** byte for byte one the stock provider could have written, and reads the same.
**
** A codec is used under its connection's mutex only, so its state needs no lock of
** its own. A forked child drops the random bytes its parent had buffered, so the two
** never write the same IV.
*/

static int kelva_page_random(void *ctx, void *buffer, int length);
static int kelva_page_hmac(void *ctx, int algorithm, unsigned char *hmac_key, int key_sz, unsigned char *in,
                           int in_sz, unsigned char *in2, int in2_sz, unsigned char *out);
static int kelva_page_cipher(void *ctx, int mode, unsigned char *key, int key_sz, unsigned char *iv,
                             unsigned char *in, int in_sz, unsigned char *out);
static int kelva_ctx_init(void **ctx);
static int kelva_ctx_free(void **ctx);

/* The provider set-up assigns these names without calling them, so here they name
** the functions below; the stock definitions, being calls in form, take other names
** (kelva_stock_*) and serve as fallbacks. */
static int (*const sqlcipher_openssl_random)(void *, void *, int) = kelva_page_random;
static int (*const sqlcipher_openssl_hmac)(void *, int, unsigned char *, int, unsigned char *, int, unsigned char *,
                                           int, unsigned char *) = kelva_page_hmac;
static int (*const sqlcipher_openssl_cipher)(void *, int, unsigned char *, int, unsigned char *, unsigned char *, int,
                                             unsigned char *) = kelva_page_cipher;
static int (*const sqlcipher_openssl_ctx_init)(void **) = kelva_ctx_init;
static int (*const sqlcipher_openssl_ctx_free)(void **) = kelva_ctx_free;
#define sqlcipher_openssl_random(...) kelva_stock_random(__VA_ARGS__)
#define sqlcipher_openssl_hmac(...) kelva_stock_hmac(__VA_ARGS__)
#define sqlcipher_openssl_cipher(...) kelva_stock_cipher(__VA_ARGS__)
#define sqlcipher_openssl_ctx_init(...) kelva_stock_ctx_init(__VA_ARGS__)
#define sqlcipher_openssl_ctx_free(...) kelva_stock_ctx_free(__VA_ARGS__)

#include "sqlite3.c"

#undef sqlcipher_openssl_random
#undef sqlcipher_openssl_hmac
#undef sqlcipher_openssl_cipher
#undef sqlcipher_openssl_ctx_init
#undef sqlcipher_openssl_ctx_free

/* After the amalgamation, which sets the feature macros system headers see first. */
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <pthread.h>

#define KELVA_RANDOM_BYTES 4096
#define KELVA_MAX_KEY 64

typedef struct {
  EVP_CIPHER *cipher;
  EVP_CIPHER_CTX *cipher_ctx;
  EVP_MAC *mac;
  EVP_MAC_CTX *mac_ctx;
  /* The key and algorithm mac_ctx was initialised with (mac_key_sz 0: none yet). */
  int mac_algorithm;
  int mac_key_sz;
  unsigned char mac_key[KELVA_MAX_KEY];
  /* Random bytes not handed out yet: random[random_at .. KELVA_RANDOM_BYTES). */
  int random_at;
  unsigned long random_generation;
  unsigned char random[KELVA_RANDOM_BYTES];
} KelvaCodecCrypto;

/* Counts forks, so that a child never hands out bytes buffered before it. */
static volatile unsigned long kelva_fork_generation = 0;
static pthread_once_t kelva_atfork_once = PTHREAD_ONCE_INIT;
static void kelva_after_fork_child(void) { kelva_fork_generation++; }
static void kelva_register_atfork(void) { pthread_atfork(NULL, NULL, kelva_after_fork_child); }

static void kelva_crypto_free(KelvaCodecCrypto *c) {
  if (!c) return;
  EVP_CIPHER_CTX_free(c->cipher_ctx);
  EVP_CIPHER_free(c->cipher);
  EVP_MAC_CTX_free(c->mac_ctx);
  EVP_MAC_free(c->mac);
  OPENSSL_cleanse(c, sizeof *c);
  sqlite3_free(c);
}

static int kelva_ctx_init(void **ctx) {
  int rc = kelva_stock_ctx_init(ctx);
  if (rc != SQLITE_OK) return rc;
  pthread_once(&kelva_atfork_once, kelva_register_atfork);
  KelvaCodecCrypto *c = sqlite3_malloc(sizeof *c);
  if (!c) {
    kelva_stock_ctx_free(ctx);
    return SQLITE_NOMEM;
  }
  memset(c, 0, sizeof *c);
  c->random_at = KELVA_RANDOM_BYTES;
  c->cipher = EVP_CIPHER_fetch(NULL, "AES-256-CBC", NULL);
  c->cipher_ctx = EVP_CIPHER_CTX_new();
  c->mac = EVP_MAC_fetch(NULL, "HMAC", NULL);
  if (c->mac) c->mac_ctx = EVP_MAC_CTX_new(c->mac);
  if (!c->cipher || !c->cipher_ctx || !c->mac || !c->mac_ctx) {
    sqlcipher_openssl_log_errors();
    kelva_crypto_free(c);
    kelva_stock_ctx_free(ctx);
    return SQLITE_ERROR;
  }
  *ctx = c;
  return SQLITE_OK;
}

static int kelva_ctx_free(void **ctx) {
  kelva_crypto_free((KelvaCodecCrypto *)*ctx);
  *ctx = NULL;
  return kelva_stock_ctx_free(ctx);
}

static int kelva_page_random(void *ctx, void *buffer, int length) {
  KelvaCodecCrypto *c = ctx;
  if (!c || length > KELVA_RANDOM_BYTES / 4) return kelva_stock_random(ctx, buffer, length);
  if (c->random_generation != kelva_fork_generation) {
    c->random_generation = kelva_fork_generation;
    c->random_at = KELVA_RANDOM_BYTES;
  }
  if (KELVA_RANDOM_BYTES - c->random_at < length) {
    if (RAND_bytes(c->random, KELVA_RANDOM_BYTES) != 1) {
      sqlcipher_log(SQLCIPHER_LOG_ERROR, "kelva_page_random: RAND_bytes() failed");
      sqlcipher_openssl_log_errors();
      return SQLITE_ERROR;
    }
    c->random_at = 0;
  }
  memcpy(buffer, c->random + c->random_at, (size_t)length);
  /* Bytes handed out are not kept. */
  OPENSSL_cleanse(c->random + c->random_at, (size_t)length);
  c->random_at += length;
  return SQLITE_OK;
}

static const char *kelva_digest_name(int algorithm) {
  switch (algorithm) {
    case SQLCIPHER_HMAC_SHA1: return "sha1";
    case SQLCIPHER_HMAC_SHA256: return "sha256";
    case SQLCIPHER_HMAC_SHA512: return "sha512";
    default: return NULL;
  }
}

static int kelva_page_hmac(void *ctx, int algorithm, unsigned char *hmac_key, int key_sz, unsigned char *in,
                           int in_sz, unsigned char *in2, int in2_sz, unsigned char *out) {
  KelvaCodecCrypto *c = ctx;
  if (!c || key_sz <= 0 || key_sz > KELVA_MAX_KEY) {
    return kelva_stock_hmac(ctx, algorithm, hmac_key, key_sz, in, in_sz, in2, in2_sz, out);
  }
  if (in == NULL) return SQLITE_ERROR;
  const char *digest = kelva_digest_name(algorithm);
  if (!digest) {
    sqlcipher_log(SQLCIPHER_LOG_ERROR, "kelva_page_hmac: invalid algorithm %d", algorithm);
    return SQLITE_ERROR;
  }
  int ok;
  if (c->mac_key_sz == key_sz && c->mac_algorithm == algorithm && memcmp(c->mac_key, hmac_key, (size_t)key_sz) == 0) {
    /* The same key: the context starts over from its keyed state. */
    ok = EVP_MAC_init(c->mac_ctx, NULL, 0, NULL);
  } else {
    OSSL_PARAM params[] = {OSSL_PARAM_utf8_string("digest", (char *)digest, 0), OSSL_PARAM_END};
    c->mac_key_sz = 0;
    ok = EVP_MAC_init(c->mac_ctx, hmac_key, (size_t)key_sz, params);
    if (ok) {
      memcpy(c->mac_key, hmac_key, (size_t)key_sz);
      c->mac_key_sz = key_sz;
      c->mac_algorithm = algorithm;
    }
  }
  size_t outlen = 0;
  ok = ok && EVP_MAC_update(c->mac_ctx, in, (size_t)in_sz);
  if (ok && in2 != NULL) ok = EVP_MAC_update(c->mac_ctx, in2, (size_t)in2_sz);
  ok = ok && EVP_MAC_final(c->mac_ctx, out, &outlen, EVP_MAC_CTX_get_mac_size(c->mac_ctx));
  if (!ok) {
    sqlcipher_log(SQLCIPHER_LOG_ERROR, "kelva_page_hmac: the HMAC with algorithm %d failed", algorithm);
    sqlcipher_openssl_log_errors();
    c->mac_key_sz = 0;
    return SQLITE_ERROR;
  }
  return SQLITE_OK;
}

static int kelva_page_cipher(void *ctx, int mode, unsigned char *key, int key_sz, unsigned char *iv,
                             unsigned char *in, int in_sz, unsigned char *out) {
  KelvaCodecCrypto *c = ctx;
  if (!c || key_sz != EVP_CIPHER_get_key_length(c->cipher)) {
    return kelva_stock_cipher(ctx, mode, key, key_sz, iv, in, in_sz, out);
  }
  int n = 0;
  int tail = 0;
  int ok = EVP_CipherInit_ex2(c->cipher_ctx, c->cipher, key, iv, mode, NULL) &&
           EVP_CIPHER_CTX_set_padding(c->cipher_ctx, 0) && EVP_CipherUpdate(c->cipher_ctx, out, &n, in, in_sz) &&
           EVP_CipherFinal_ex(c->cipher_ctx, out + n, &tail);
  if (!ok || n + tail != in_sz) {
    sqlcipher_log(SQLCIPHER_LOG_ERROR, "kelva_page_cipher: the cipher in mode %d failed", mode);
    sqlcipher_openssl_log_errors();
    return SQLITE_ERROR;
  }
  return SQLITE_OK;
}
