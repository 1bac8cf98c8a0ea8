/*
 * Declares two strings; extern is needed, as const alone means internal linkage.
 */
#pragma once

extern const char *const buildVersion;
extern const char *const buildRevision;
