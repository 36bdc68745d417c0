/*
 * Describes a generator failure as a kind plus a payload of tool output. Values are made only
 * through the named static factories, because the constructor is private. The six factories that
 * take an output store it as the payload, and the others leave it empty. description maps the pair
 * to user text, and the conversion operator wraps that text in the platform Error so a generator
 * failure can be handed on where an Error is expected.
 */
#pragma once

#include "platform/Result.h"

#include <QString>

namespace tw {

// The generator's own failures, each with the fixed text the user sees.
class AppcastGeneratorError
{
public:
    // description switches on each enumerator by name, so their order does not change any text.
    enum class Kind
    {
        signingFailed,
        zipCreationFailed,
        dmgCreationFailed,
        dmgSigningFailed,
        dmgZipFailed,
        codesignFailed,
        invalidFile,
        missingSparkleTools,
        fileNotFound,
        invalidAppBundle,
        toolNotExecutable,
        missingCreateDmgTool,
    };

    static AppcastGeneratorError signingFailed(QString output)
    {
        return {Kind::signingFailed, std::move(output)};
    }
    static AppcastGeneratorError zipCreationFailed(QString output)
    {
        return {Kind::zipCreationFailed, std::move(output)};
    }
    static AppcastGeneratorError dmgCreationFailed(QString output)
    {
        return {Kind::dmgCreationFailed, std::move(output)};
    }
    static AppcastGeneratorError dmgSigningFailed(QString output)
    {
        return {Kind::dmgSigningFailed, std::move(output)};
    }
    static AppcastGeneratorError dmgZipFailed(QString output)
    {
        return {Kind::dmgZipFailed, std::move(output)};
    }
    static AppcastGeneratorError codesignFailed(QString output)
    {
        return {Kind::codesignFailed, std::move(output)};
    }
    static AppcastGeneratorError invalidFile() { return {Kind::invalidFile, {}}; }
    static AppcastGeneratorError missingSparkleTools() { return {Kind::missingSparkleTools, {}}; }
    static AppcastGeneratorError fileNotFound() { return {Kind::fileNotFound, {}}; }
    static AppcastGeneratorError invalidAppBundle() { return {Kind::invalidAppBundle, {}}; }
    static AppcastGeneratorError toolNotExecutable() { return {Kind::toolNotExecutable, {}}; }
    static AppcastGeneratorError missingCreateDmgTool() { return {Kind::missingCreateDmgTool, {}}; }

    Kind kind() const { return m_kind; }
    const QString &payload() const { return m_payload; }

    // The user text shown through errorMessage.
    QString description() const;
    // The conversion is implicit, so it happens without a cast; only the text survives it, and
    // kind and payload are lost.
    operator Error() const { return Error{description()}; }

private:
    // Private, so every value comes from a factory, which ties each kind to whether it has a
    // payload.
    AppcastGeneratorError(Kind kind, QString payload) : m_kind(kind), m_payload(std::move(payload)) {}

    Kind m_kind;
    QString m_payload;
};

} // namespace tw
