/* The on-device speech recogniser's C interface. All text is UTF-8 and
 * NUL-terminated. A bridge may call the result callback on any thread between
 * a successful create and the return of destroy, never afterwards. */
#ifndef QUORVEL_SPEECH_BRIDGE_H
#define QUORVEL_SPEECH_BRIDGE_H

#include <stdbool.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QuorvelSpeech QuorvelSpeech;

/* `text` is valid only during the call; `is_final` false: a hypothesis that
 * replaces the previous one; true: a settled piece of text. */
typedef void (*quorvel_speech_result_fn)(void* context, const char* text, bool is_final);

/* A recogniser for mono float samples at `sample_rate` Hz; `locale` is a
 * BCP-47 tag or NULL for the default (valid only during the call). NULL when
 * no recogniser can be created. */
QuorvelSpeech* quorvel_speech_create(double sample_rate, const char* locale, quorvel_speech_result_fn callback,
                                     void* context);

/* `samples` is valid only during the call. */
void quorvel_speech_feed(QuorvelSpeech* handle, const float* samples, size_t count);

/* Marks the end of the utterance's audio. */
void quorvel_speech_finish(QuorvelSpeech* handle);

/* Ends the recogniser; no callback arrives after it returns. */
void quorvel_speech_destroy(QuorvelSpeech* handle);

/* A JSON array of {"id", "label"} objects allocated by the bridge, or NULL;
 * hand it back through quorvel_speech_free_string. */
char* quorvel_speech_list_locales(void);

void quorvel_speech_free_string(char* text);

#ifdef __cplusplus
}
#endif

#endif
