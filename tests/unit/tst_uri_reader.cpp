/*
 * Checks readUri against tables of link texts: which components it reads, which texts it refuses,
 * how query pairs and percent escapes decode, and how withQuery and toString write a link back.
 * Each _data function supplies rows, and its paired slot fetches one text, reads it once and
 * compares field by field with QTEST. Decoding failures surface as FormatError exceptions, which
 * thrownDescription turns into an optional, so one test can check both success and failure rows.
 * Scheme and host come back lower-cased, and the default port is dropped only for the scheme it
 * belongs to (http 80, https 443).
 */
#include <QtTest>

#include "models/errors.h"
#include "models/uri_reader.h"
#include "test_support.h"

namespace {

// Joins each pair as key=value in the order given, so that a QStringList column can check both the
// order and how duplicates were merged; an empty vector gives an empty list.
QStringList pairsText(const std::vector<std::pair<QString, QString>> &pairs)
{
    QStringList out;
    for (const auto &[k, v] : pairs)
        out << k + QLatin1Char('=') + v;
    return out;
}

} // namespace

class TestUriReader : public QObject {
    Q_OBJECT

private slots:
    void readsComponents_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<QString>("userInfo");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");  // -1: none
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("query");  // "<none>": no query
        QTest::addColumn<QString>("fragment");

        const QString none = QStringLiteral("<none>");
        // User info, path, query and fragment keep their case and escapes undecoded, so My%20Node
        // stays exactly as written, while scheme and host are lower-cased.
        QTest::newRow("full link") << "hysteria2://pass@Example.COM:8443/p?obfs=salamander#My%20Node"
                                   << "hysteria2" << "pass" << "example.com" << 8443 << "/p"
                                   << "obfs=salamander" << "My%20Node";
        QTest::newRow("capital scheme") << "VLESS://Id@Host.Test:1" << "vless" << "Id" << "host.test" << 1
                                        << "" << none << "";
        // The brackets are stripped from an IPv6 host and its hex digits lower-cased; the port
        // after the closing bracket is still read.
        QTest::newRow("bracketed IPv6") << "vless://id@[2001:DB8::1]:443?x=1#n" << "vless" << "id"
                                        << "2001:db8::1" << 443 << "" << "x=1" << "n";
        QTest::newRow("https 443 is absent") << "https://u:p@host.test:443/sub" << "https" << "u:p"
                                             << "host.test" << -1 << "/sub" << none << "";
        QTest::newRow("http 80 is absent") << "http://h.test:80" << "http" << "" << "h.test" << -1 << ""
                                           << none << "";
        QTest::newRow("http other port") << "http://h.test:8080" << "http" << "" << "h.test" << 8080 << ""
                                         << none << "";
        QTest::newRow("https 80 is explicit") << "https://h.test:80" << "https" << "" << "h.test" << 80
                                              << "" << none << "";
        QTest::newRow("no port") << "vless://x@h.test" << "vless" << "x" << "h.test" << -1 << "" << none
                                 << "";
        // A colon with no digits after it counts as no port rather than a failure, unlike the
        // non-numeric port that rejectsUnreadable refuses.
        QTest::newRow("empty port") << "vless://x@h.test:" << "vless" << "x" << "h.test" << -1 << ""
                                    << none << "";
        // Only the last at sign ends the user info, so a@b stays whole and h.test is the host.
        QTest::newRow("last at sign splits user info")
            << "ss://a@b@h.test:1" << "ss" << "a@b" << "h.test" << 1 << "" << none << "";
        // Spaces, non-ASCII letters and a bare percent are accepted as written, neither refused
        // nor escaped.
        QTest::newRow("lenient characters")
            << QStringLiteral("ss://a b@host:1/x y#Имя 100% ok") << "ss" << "a b" << "host" << 1 << "/x y"
            << none << QStringLiteral("Имя 100% ok");
        // The fragment starts at the first hash and takes the rest verbatim, so a later ? does not
        // start a query.
        QTest::newRow("first hash starts fragment") << "a://h/p#x#y?z" << "a" << "" << "h" << -1 << "/p"
                                                    << none << "x#y?z";
        // Without // there is no authority: everything after the scheme's colon is path, at sign
        // included.
        QTest::newRow("no authority") << "mailto:x@y.test" << "mailto" << "" << "" << -1 << "x@y.test"
                                      << none << "";
        // Text with no colon is read as a bare path with an empty scheme instead of being refused.
        QTest::newRow("relative text") << "just text" << "" << "" << "" << -1 << "just text" << none << "";
        QTest::newRow("empty query") << "a://h?#" << "a" << "" << "h" << -1 << "" << "" << "";
    }

    void readsComponents()
    {
        QFETCH(QString, text);
        const auto uri = readUri(text);
        // Every row here must read successfully; missing port and query map onto the columns'
        // sentinels.
        QVERIFY(uri.has_value());
        QTEST(uri->scheme, "scheme");
        QTEST(uri->userInfo, "userInfo");
        QTEST(uri->host, "host");
        QTEST(uri->port.value_or(-1), "port");
        QTEST(uri->path, "path");
        QTEST(uri->query.value_or(QStringLiteral("<none>")), "query");
        QTEST(uri->fragment, "fragment");
    }

    void rejectsUnreadable_data()
    {
        QTest::addColumn<QString>("text");
        // Each row breaks the authority: a port that is not a number or is too large, a bracket
        // that never closes, bracketed text that is not an address, or text right after the
        // closing bracket makes readUri return no value.
        QTest::newRow("port not a number") << "vless://x@h:abc";
        QTest::newRow("port too large") << "vless://x@h:70000";
        QTest::newRow("unclosed bracket") << "vless://x@[::1";
        QTest::newRow("bracketed non-address") << "vless://x@[zz]:1";
        QTest::newRow("text after bracket") << "vless://x@[::1]x";
    }

    void rejectsUnreadable()
    {
        QFETCH(QString, text);
        QVERIFY(!readUri(text).has_value());
    }

    void queryParameters_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("pairs");
        // A repeated key keeps the place of its first occurrence but the value of its last:
        // a=1&b=2&a=3 gives a=3 then b=2. A piece with an empty key is dropped, a piece with no
        // equals sign gets an empty value, plus becomes a space, and an escape that is not two hex
        // digits stays literal.
        QTest::newRow("last value wins in first place")
            << "a=1&b=2&a=3" << QStringList{"a=3", "b=2"};
        QTest::newRow("missing and empty pieces") << "a&=x&&b=" << QStringList{"a=", "b="};
        QTest::newRow("form decoding") << "name=A+B%20C&x=%E2%9C%93&p=1%2B1"
                                       << QStringList{"name=A B C", QStringLiteral("x=✓"), "p=1+1"};
        QTest::newRow("first equals sign splits") << "k=a=b" << QStringList{"k=a=b"};
        QTest::newRow("stray percent") << "k=%zz&l=50%" << QStringList{"k=%zz", "l=50%"};
    }

    void queryParameters()
    {
        QFETCH(QString, query);
        // Reading the query out of a full URI and calling parseQuery on the bare text must give
        // identical pairs.
        const auto uri = readUri(QStringLiteral("x://h/?") + query);
        QVERIFY(uri.has_value());
        QTEST(pairsText(uri->queryParameters()), "pairs");
        QTEST(pairsText(parseQuery(query)), "pairs");
    }

    void queryDecodingFailureIsFormatError()
    {
        // Unlike a stray percent, an escape whose bytes are not valid UTF-8 is an error: both the
        // full list and the single-key lookup throw FormatError, so callers must be ready to catch
        // it.
        const auto uri = readUri(QStringLiteral("x://h/?k=%FF"));
        QVERIFY(uri.has_value());
        QVERIFY(thrownDescription<FormatError>([&] { uri->queryParameters(); }).has_value());
        QVERIFY(thrownDescription<FormatError>([&] { uri->queryParameter(QStringLiteral("k")); }).has_value());
    }

    void percentDecode_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("decoded");
        QTest::addColumn<bool>("fails");
        // Plus stays a plus here, unlike in query decoding. Escapes are gathered as bytes that
        // must form valid UTF-8: a cut-off sequence, a bad continuation byte, an overlong form or
        // an encoded surrogate throws.
        QTest::newRow("emoji and space") << "%F0%9F%87%B7%F0%9F%87%BA%20Moscow"
                                         << QStringLiteral("🇷🇺 Moscow") << false;
        QTest::newRow("lone percent") << "100% sure" << "100% sure" << false;
        QTest::newRow("plus stays") << "a+b" << "a+b" << false;
        QTest::newRow("non-ASCII beside escape") << QStringLiteral("Привет%21") << QStringLiteral("Привет!")
                                                 << false;
        // In %%41 the first percent is not followed by two hex digits and stays, then %41 decodes,
        // giving %A; %4 and a lone % stay too.
        QTest::newRow("short escapes") << "%4 % %%41" << "%4 % %A" << false;
        QTest::newRow("lower-case hex") << "%c3%a9" << QStringLiteral("é") << false;
        QTest::newRow("lone high byte") << "%FF" << "" << true;
        QTest::newRow("cut-off sequence") << "ab%C3" << "" << true;
        QTest::newRow("bad continuation") << "%C3%28" << "" << true;
        QTest::newRow("overlong slash") << "%C0%AF" << "" << true;
        QTest::newRow("encoded surrogate") << "%ED%A0%80" << "" << true;
    }

    void percentDecode()
    {
        QFETCH(QString, text);
        QFETCH(bool, fails);
        QString decoded;
        // On a failing row the lambda throws before the assignment, so decoded stays empty and is
        // not compared.
        const auto error = thrownDescription<FormatError>([&] { decoded = ::percentDecode(text); });
        QCOMPARE(error.has_value(), fails);
        if (!fails)
            QTEST(decoded, "decoded");
    }

    void withQueryKeepsEveryOtherPart()
    {
        // Replacing the query must leave the escaped user info (%40 stays), the edited host, port,
        // path and fragment as they were.
        auto uri = readUri(QStringLiteral("hysteria2://secret%40x@Old.Host:5678/p?sni=a&x=1#Node%201"));
        QVERIFY(uri.has_value());
        uri->host = QStringLiteral("new.host");
        const std::vector<std::pair<QString, QString>> pairs{
            {QStringLiteral("obfs"), QStringLiteral("salamander")},
            {QStringLiteral("obfs-password"), QStringLiteral("p w&=+%й")},
        };
        // New values are form-encoded: space becomes plus, and &, =, + and % are escaped, so
        // reading the result back gives the same pairs.
        const QString text = uri->withQuery(pairs);
        QCOMPARE(text, QStringLiteral("hysteria2://secret%40x@new.host:5678/p?obfs=salamander"
                                      "&obfs-password=p+w%26%3D%2B%25%D0%B9#Node%201"));
        const auto again = readUri(text);
        QVERIFY(again.has_value());
        QCOMPARE(again->queryParameters(), pairs);
        // An empty list drops the ? entirely instead of leaving an empty query.
        QCOMPARE(uri->withQuery({}), QStringLiteral("hysteria2://secret%40x@new.host:5678/p#Node%201"));
    }

    void toStringRoundTrips_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("written");
        // An IPv6 host regains its brackets, a default port read as absent is not written back,
        // and an empty but present fragment keeps its #.
        QTest::newRow("IPv6 gets brackets") << "vless://id@[2001:db8::1]:8443?a=b#n"
                                            << "vless://id@[2001:db8::1]:8443?a=b#n";
        QTest::newRow("no authority") << "mailto:x@y.test?s=1" << "mailto:x@y.test?s=1";
        QTest::newRow("default port dropped") << "https://h.test:443/s" << "https://h.test/s";
        QTest::newRow("empty fragment kept") << "a://h/#" << "a://h/#";
    }

    void toStringRoundTrips()
    {
        QFETCH(QString, text);
        const auto uri = readUri(text);
        QVERIFY(uri.has_value());
        QTEST(uri->toString(), "written");
    }
};

QTEST_GUILESS_MAIN(TestUriReader)
#include "tst_uri_reader.moc"
