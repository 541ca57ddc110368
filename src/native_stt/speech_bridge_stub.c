/* The bridge built with the application: there is no on-device recogniser on
 * this platform, so create never gives one and the locale list is empty. */
#include <stdlib.h>
#include <string.h>

#include "native_stt/speech_bridge.h"

QuorvelSpeech* quorvel_speech_create(double sample_rate, const char* locale, quorvel_speech_result_fn callback,
                                     void* context) {
    (void)sample_rate;
    (void)locale;
    (void)callback;
    (void)context;
    return NULL;
}

void quorvel_speech_feed(QuorvelSpeech* handle, const float* samples, size_t count) {
    (void)handle;
    (void)samples;
    (void)count;
}

void quorvel_speech_finish(QuorvelSpeech* handle) { (void)handle; }

void quorvel_speech_destroy(QuorvelSpeech* handle) { (void)handle; }

char* quorvel_speech_list_locales(void) {
    char* text = (char*)malloc(3);
    if (text == NULL) return NULL;
    memcpy(text, "[]", 3);
    return text;
}

void quorvel_speech_free_string(char* text) { free(text); }
