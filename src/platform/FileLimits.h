#pragma once

#include <QtGlobal>

namespace tw {

// How large each kind of file Tarnwick reads whole may be, in one place, so that every reader
// and writer of the same kind of file agrees (readFile in the platform layer enforces them).

// A feed is a list of releases, not a book. Every program that reads, merges or signs a feed
// refuses a larger one, so nothing writes a feed its own reader would refuse.
inline constexpr qint64 maxAppcastFeedBytes = 8 * 1024 * 1024;
// A release notes page, embedded, linked or imported as a changelog: a page of text.
inline constexpr qint64 maxReleaseNotesBytes = 1024 * 1024;
// Info.plists are a few kilobytes; a crafted one must not exhaust memory.
inline constexpr qint64 maxPropertyListBytes = 8 * 1024 * 1024;
// The preferences file: settings, URL presets and a licence text or two.
inline constexpr qint64 maxPreferencesBytes = 16 * 1024 * 1024;
// A disk image's licence agreement (plain text, Markdown or RTF with its pictures).
inline constexpr qint64 maxLicenceBytes = 4 * 1024 * 1024;
// One PNG of an icon set; the largest, 1024 by 1024 pixels, is a few megabytes at worst.
inline constexpr qint64 maxIconImageBytes = 16 * 1024 * 1024;
// Small files of our own: the window's symbols and shipped licences, an attached volume's state,
// a resource list handed to the image tools.
inline constexpr qint64 maxSmallFileBytes = 1024 * 1024;

} // namespace tw
