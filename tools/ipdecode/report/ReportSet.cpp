#include "ReportSet.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <tuple>
#include <type_traits>

#include "HtmlText.h"
#include "JsonValue.h"
#include "ReportPage.h"

namespace tsp::ipdecode {

namespace {

template <class Member>
std::uint64_t SumOf(const std::vector<ReportCapture> &captures, Member member)
{
    std::uint64_t sum = 0;
    for (const ReportCapture &capture : captures) {
        sum += capture.*member;
    }
    return sum;
}

void JoinDistinct(std::string &into, const std::string &value)
{
    if (value.empty() || into == value || into.find(", " + value) != std::string::npos ||
        into.rfind(value + ", ", 0) == 0) {
        return;
    }
    into = into.empty() ? value : into + ", " + value;
}

void MergeRows(std::vector<ReportRow> &sum, std::vector<ReportRow> part)
{
    // A row the sum lacks goes where its order puts it, so that the table
    // reads the same whichever part brought it.
    for (ReportRow &row : part) {
        const auto found = std::find_if(sum.begin(), sum.end(), [&row](const ReportRow &r) {
            return r.label == row.label && r.depth == row.depth;
        });
        if (found != sum.end()) {
            if (found->count && row.count) {
                *found->count += *row.count;
            }
        } else if (sum.size() < kSetRows) {
            const auto at = std::find_if(sum.begin(), sum.end(), [&row](const ReportRow &r) {
                return r.order > row.order;
            });
            sum.insert(at, std::move(row));
        }
    }
}

void AddBins(std::vector<IoGraph::Counts> &into, const ReportIo &to, const ReportIo &from)
{
    for (std::size_t i = 0; i < from.bins.size(); ++i) {
        const std::uint64_t since = static_cast<std::uint64_t>(from.startMicros) - static_cast<std::uint64_t>(to.startMicros) +
                                    i * from.intervalMicros;
        const std::size_t index = std::min<std::uint64_t>(since / to.intervalMicros, into.size() - 1);
        for (std::size_t s = 0; s < IoGraph::kSeriesCount; ++s) {
            into[index][s] += from.bins[i][s];
        }
    }
}

void MergeIo(ReportIo &sum, const ReportIo &part)
{
    if (part.bins.empty()) {
        return;
    }
    if (sum.bins.empty()) {
        sum = part;
        return;
    }
    ReportIo merged;
    merged.startMicros = std::min(sum.startMicros, part.startMicros);
    merged.endMicros = std::max(sum.endMicros, part.endMicros);
    merged.intervalMicros = std::max(sum.intervalMicros, part.intervalMicros);
    const std::uint64_t span =
        static_cast<std::uint64_t>(merged.endMicros) - static_cast<std::uint64_t>(merged.startMicros);
    while (span / merged.intervalMicros >= IoGraph::kMaxBins) {
        merged.intervalMicros *= IoGraph::NextFactor(merged.intervalMicros);
    }
    merged.bins.assign(span / merged.intervalMicros + 1, IoGraph::Counts{});
    AddBins(merged.bins, merged, sum);
    AddBins(merged.bins, merged, part);
    sum = std::move(merged);
}

void AddHistogram(LogHistogram &sum, const LogHistogram &part)
{
    for (std::size_t b = 0; b < LogHistogram::kBucketCount; ++b) {
        sum.AddAt(b, part.CountAt(b));
    }
}

bool MoreFrames(const Conversation &x, const Conversation &y)
{
    if (x.Frames() != y.Frames()) {
        return x.Frames() > y.Frames();
    }
    return std::tie(x.a, x.b) < std::tie(y.a, y.b);
}

bool KeyOrder(const Conversation &x, const Conversation &y) { return std::tie(x.a, x.b) < std::tie(y.a, y.b); }

void MergeConversations(ReportSet &sum, ReportSet &part)
{
    // The sum stays in address order, so that each part merges in one pass.
    std::sort(part.conversations.begin(), part.conversations.end(), KeyOrder);
    std::vector<Conversation> merged;
    merged.reserve(sum.conversations.size() + part.conversations.size());
    auto x = sum.conversations.begin();
    auto y = part.conversations.begin();
    while (x != sum.conversations.end() || y != part.conversations.end()) {
        if (y == part.conversations.end() || (x != sum.conversations.end() && KeyOrder(*x, *y))) {
            merged.push_back(*x++);
        } else if (x == sum.conversations.end() || KeyOrder(*y, *x)) {
            merged.push_back(*y++);
        } else {
            Conversation into = *x++;
            const Conversation &c = *y++;
            for (std::size_t way = 0; way < 2; ++way) {
                into.frames[way] += c.frames[way];
                into.bytes[way] += c.bytes[way];
            }
            into.firstMicros = std::min(into.firstMicros, c.firstMicros);
            into.lastMicros = std::max(into.lastMicros, c.lastMicros);
            into.overcount += c.overcount;
            merged.push_back(into);
        }
    }
    // A conversation missing from one list had at most that list's bound
    // there, so the bounds add up.
    sum.conversationsExact = sum.conversationsExact && part.conversationsExact;
    sum.conversationsBound += part.conversationsBound;
    sum.conversationsOther += part.conversationsOther;
    if (merged.size() > kSetConversations) {
        std::nth_element(merged.begin(), merged.begin() + static_cast<std::ptrdiff_t>(kSetConversations), merged.end(),
                         MoreFrames);
        std::uint64_t largestLeftOut = 0;
        for (auto rest = merged.begin() + static_cast<std::ptrdiff_t>(kSetConversations); rest != merged.end(); ++rest) {
            largestLeftOut = std::max(largestLeftOut, rest->Frames());
        }
        sum.conversationsExact = false;
        sum.conversationsBound += largestLeftOut;
        sum.conversationsOther += merged.size() - kSetConversations;
        merged.resize(kSetConversations);
        std::sort(merged.begin(), merged.end(), KeyOrder);
    }
    sum.conversations = std::move(merged);
}

void MergeFlows(std::vector<ReportFlow> &sum, const std::vector<ReportFlow> &part)
{
    for (const ReportFlow &flow : part) {
        const auto found =
            std::find_if(sum.begin(), sum.end(), [&flow](const ReportFlow &f) { return f.key == flow.key; });
        if (found != sum.end()) {
            found->count += flow.count;
        } else {
            sum.push_back(flow);
        }
    }
    std::sort(sum.begin(), sum.end(), [](const ReportFlow &x, const ReportFlow &y) {
        if (x.count != y.count) {
            return x.count > y.count;
        }
        return std::tie(x.key.source, x.key.destination, x.key.protocol) <
               std::tie(y.key.source, y.key.destination, y.key.protocol);
    });
    if (sum.size() > kDataFlows) {
        sum.resize(kDataFlows);
    }
}

// Where each of part's captures is in the sum: the parts of one capture
// (its shards) are the same capture, counted once.
std::vector<std::uint32_t> MergeCaptures(std::vector<ReportCapture> &sum, std::vector<ReportCapture> part)
{
    std::vector<std::uint32_t> at;
    for (ReportCapture &c : part) {
        const auto same = std::find_if(sum.begin(), sum.end(), [&c](const ReportCapture &s) {
            return s.name == c.name && s.linkType == c.linkType;
        });
        at.push_back(static_cast<std::uint32_t>(same - sum.begin()));
        if (same == sum.end()) {
            sum.push_back(std::move(c));
            continue;
        }
        if (c.frames != 0) {
            same->firstMicros = same->frames == 0 ? c.firstMicros : std::min(same->firstMicros, c.firstMicros);
            same->lastMicros = same->frames == 0 ? c.lastMicros : std::max(same->lastMicros, c.lastMicros);
        }
        for (std::uint64_t ReportCapture::*count : {&ReportCapture::frames, &ReportCapture::messages,
                                                    &ReportCapture::fragments, &ReportCapture::duplicates,
                                                    &ReportCapture::reassembled, &ReportCapture::incomplete,
                                                    &ReportCapture::rejected}) {
            (*same).*count += c.*count;
        }
        JoinDistinct(same->stop, c.stop);
        if (same->page.empty()) {
            same->page = c.page;
        }
    }
    return at;
}

std::int64_t FirstFrameOf(const ReportDatagram &d) { return d.frames.empty() ? 0 : d.frames.front(); }

void MergeDatagrams(ReportDatagrams &sum, ReportDatagrams part, const std::vector<std::uint32_t> &at)
{
    sum.total += part.total;
    for (ReportDatagram &row : part.rows) {
        row.capture = at[row.capture];
        sum.rows.push_back(std::move(row));
    }
    // The first in capture order, across the shards of a capture too.
    std::stable_sort(sum.rows.begin(), sum.rows.end(), [](const ReportDatagram &x, const ReportDatagram &y) {
        return std::pair(x.capture, FirstFrameOf(x)) < std::pair(y.capture, FirstFrameOf(y));
    });
    if (sum.rows.size() > kReportTopRows) {
        sum.rows.resize(kReportTopRows);
    }
}

// Where a kind stands in the list: by severity, then as kExpertKinds has them.
std::pair<int, std::size_t> ExpertOrder(const ReportExpert &e)
{
    std::size_t index = kExpertKindCount + 1;
    for (std::size_t k = 0; k < kExpertKindCount; ++k) {
        if (kExpertKinds[k].summary == e.summary) {
            index = k;
        }
    }
    if (e.summary == kIncompleteSummary) {
        index = kExpertKindCount;
    }
    return {static_cast<int>(e.severity), index};
}

void MergeExpert(std::vector<ReportExpert> &sum, std::vector<ReportExpert> part, const std::vector<std::uint32_t> &at)
{
    for (ReportExpert &entry : part) {
        for (ReportExpertFrame &frame : entry.frames) {
            frame.capture = at[frame.capture];
        }
        auto found = std::find_if(sum.begin(), sum.end(), [&entry](const ReportExpert &e) {
            return e.summary == entry.summary && e.severity == entry.severity;
        });
        if (found == sum.end()) {
            if (sum.size() >= kSetRows) {
                continue;
            }
            sum.push_back({entry.severity, entry.summary, 0, {}});
            found = sum.end() - 1;
        }
        found->count += entry.count;
        found->frames.insert(found->frames.end(), entry.frames.begin(), entry.frames.end());
        // The first frames in capture order, across the shards of a capture too.
        std::sort(found->frames.begin(), found->frames.end(), [](const ReportExpertFrame &x, const ReportExpertFrame &y) {
            return std::pair(x.capture, x.frame) < std::pair(y.capture, y.frame);
        });
        if (found->frames.size() > kExpertFrames) {
            found->frames.resize(kExpertFrames);
        }
    }
    std::stable_sort(sum.begin(), sum.end(),
                     [](const ReportExpert &x, const ReportExpert &y) { return ExpertOrder(x) < ExpertOrder(y); });
}

// --- the data file's text ---

void Quoted(std::string &out, std::string_view text)
{
    out += '"';
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            static constexpr char kHex[] = "0123456789abcdef";
            out += "\\u00";
            out += kHex[u >> 4];
            out += kHex[u & 15];
        } else {
            out += c;
        }
    }
    out += '"';
}

void Number(std::string &out, std::uint64_t value) { out += std::to_string(value); }
void Number(std::string &out, std::int64_t value) { out += std::to_string(value); }

void Key(std::string &out, std::string_view name)
{
    if (out.back() != '{') {
        out += ',';
    }
    Quoted(out, name);
    out += ':';
}

template <class Each>
void List(std::string &out, std::size_t n, Each each)
{
    out += '[';
    for (std::size_t i = 0; i < n; ++i) {
        if (i != 0) {
            out += ',';
        }
        each(i);
    }
    out += ']';
}

void Histogram(std::string &out, const LogHistogram &h)
{
    out += '[';
    bool first = true;
    for (std::size_t b = 0; b < LogHistogram::kBucketCount; ++b) {
        if (h.CountAt(b) != 0) {
            out += first ? "[" : ",[";
            first = false;
            Number(out, std::uint64_t{b});
            out += ',';
            Number(out, h.CountAt(b));
            out += ']';
        }
    }
    out += ']';
}

void Flows(std::string &out, const std::vector<ReportFlow> &flows)
{
    List(out, flows.size(), [&](std::size_t i) {
        const ReportFlow &f = flows[i];
        out += '[';
        Number(out, std::uint64_t{f.key.protocol});
        out += ',';
        Number(out, std::uint64_t{f.key.source});
        out += ',';
        Number(out, std::uint64_t{f.key.destination});
        out += ',';
        Number(out, f.count);
        out += ']';
    });
}

void Datagrams(std::string &out, const ReportDatagrams &d)
{
    out += "{\"total\":";
    Number(out, d.total);
    out += ",\"rows\":";
    List(out, d.rows.size(), [&](std::size_t i) {
        const ReportDatagram &r = d.rows[i];
        out += '[';
        for (const std::uint64_t v : {std::uint64_t{r.capture}, std::uint64_t{r.key.protocol}, std::uint64_t{r.key.source},
                                      std::uint64_t{r.key.destination}, std::uint64_t{r.key.identification}}) {
            Number(out, v);
            out += ',';
        }
        List(out, r.frames.size(), [&](std::size_t f) { Number(out, std::int64_t{r.frames[f]}); });
        for (const std::uint64_t v : {r.frameCount, r.first, r.second}) {
            out += ',';
            Number(out, v);
        }
        out += ']';
    });
    out += '}';
}

// --- reading it back ---

class Reader {
public:
    Reader(const std::string &name, std::string &error) : name_(name), error_(error) {}

    bool Fail(const std::string &what)
    {
        if (error_.empty()) {
            error_ = name_ + ": report data: " + what;
        }
        return false;
    }
    const JsonValue *Member(const JsonValue &object, std::string_view name, JsonValue::Kind kind)
    {
        const JsonValue *value = object.Find(name);
        if (value == nullptr || value->kind != kind) {
            Fail("'" + std::string(name) + "' is missing or not " + KindName(kind));
            return nullptr;
        }
        return value;
    }
    template <class Number>
    bool Whole(const JsonValue &value, Number &out, std::string_view what)
    {
        if constexpr (std::is_signed_v<Number>) {
            const std::optional<std::int64_t> n = value.Signed();
            if (n && *n >= std::numeric_limits<Number>::min() && *n <= std::numeric_limits<Number>::max()) {
                out = static_cast<Number>(*n);
                return true;
            }
        } else {
            const std::optional<std::uint64_t> n = value.Unsigned();
            if (n && *n <= std::numeric_limits<Number>::max()) {
                out = static_cast<Number>(*n);
                return true;
            }
        }
        return Fail(std::string(what) + " is not a whole number in range");
    }
    template <class Number>
    bool Field(const JsonValue &object, std::string_view name, Number &out)
    {
        const JsonValue *value = Member(object, name, JsonValue::Kind::Number);
        return value != nullptr && Whole(*value, out, name);
    }
    bool Text(const JsonValue &object, std::string_view name, std::string &out)
    {
        const JsonValue *value = Member(object, name, JsonValue::Kind::String);
        if (value != nullptr) {
            out = value->text;
        }
        return value != nullptr;
    }
    // An array of exactly n values.
    const std::vector<JsonValue> *Tuple(const JsonValue &value, std::size_t n, std::string_view what)
    {
        if (!value.IsArray() || value.items.size() != n) {
            Fail(std::string(what) + " is not a list of " + std::to_string(n) + " values");
            return nullptr;
        }
        return &value.items;
    }

private:
    static std::string KindName(JsonValue::Kind kind)
    {
        switch (kind) {
        case JsonValue::Kind::Number: return "a number";
        case JsonValue::Kind::String: return "a string";
        case JsonValue::Kind::Array: return "a list";
        case JsonValue::Kind::Object: return "an object";
        case JsonValue::Kind::Bool: return "true or false";
        case JsonValue::Kind::Null: break;
        }
        return "null";
    }

    const std::string &name_;
    std::string &error_;
};

bool ReadHistogram(Reader &r, const JsonValue &value, LogHistogram &h, std::string_view what)
{
    if (!value.IsArray()) {
        return r.Fail(std::string(what) + " is not a list");
    }
    for (const JsonValue &item : value.items) {
        const std::vector<JsonValue> *pair = r.Tuple(item, 2, what);
        std::size_t bucket = 0;
        std::uint64_t count = 0;
        if (pair == nullptr || !r.Whole((*pair)[0], bucket, what) || !r.Whole((*pair)[1], count, what)) {
            return false;
        }
        if (bucket >= LogHistogram::kBucketCount) {
            return r.Fail(std::string(what) + ": no bucket " + std::to_string(bucket));
        }
        h.AddAt(bucket, count);
    }
    return true;
}

bool ReadFlows(Reader &r, const JsonValue &value, std::vector<ReportFlow> &flows, std::string_view what)
{
    if (!value.IsArray()) {
        return r.Fail(std::string(what) + " is not a list");
    }
    for (const JsonValue &item : value.items) {
        const std::vector<JsonValue> *t = r.Tuple(item, 4, what);
        ReportFlow f;
        if (t == nullptr || !r.Whole((*t)[0], f.key.protocol, what) || !r.Whole((*t)[1], f.key.source, what) ||
            !r.Whole((*t)[2], f.key.destination, what) || !r.Whole((*t)[3], f.count, what)) {
            return false;
        }
        flows.push_back(f);
    }
    return true;
}

bool ReadDatagrams(Reader &r, const JsonValue &value, ReportDatagrams &d, std::string_view what,
                   std::size_t captures)
{
    const JsonValue *rows = value.IsObject() ? r.Member(value, "rows", JsonValue::Kind::Array) : nullptr;
    if (rows == nullptr || !r.Field(value, "total", d.total)) {
        return r.Fail(std::string(what) + " is not an object with total and rows");
    }
    for (const JsonValue &item : rows->items) {
        const std::vector<JsonValue> *t = r.Tuple(item, 9, what);
        ReportDatagram g;
        if (t == nullptr || !r.Whole((*t)[0], g.capture, what) || !r.Whole((*t)[1], g.key.protocol, what) ||
            !r.Whole((*t)[2], g.key.source, what) || !r.Whole((*t)[3], g.key.destination, what) ||
            !r.Whole((*t)[4], g.key.identification, what) || !(*t)[5].IsArray() ||
            !r.Whole((*t)[6], g.frameCount, what) || !r.Whole((*t)[7], g.first, what) ||
            !r.Whole((*t)[8], g.second, what)) {
            return r.Fail(std::string(what) + ": a datagram is not as written");
        }
        for (const JsonValue &frame : (*t)[5].items) {
            std::int32_t n = 0;
            if (!r.Whole(frame, n, what)) {
                return false;
            }
            g.frames.push_back(n);
        }
        if (g.capture >= captures) {
            return r.Fail(std::string(what) + ": a datagram of capture " + std::to_string(g.capture) +
                          ", which the captures do not list");
        }
        d.rows.push_back(std::move(g));
    }
    return true;
}

bool ReadSet(Reader &r, const JsonValue &root, ReportSet &set)
{
    const JsonValue *captures = r.Member(root, "captures", JsonValue::Kind::Array);
    if (captures == nullptr || !r.Text(root, "ipdecode", set.ipdecodeVersion) ||
        !r.Text(root, "module", set.moduleVersion)) {
        return false;
    }
    for (const JsonValue &item : captures->items) {
        ReportCapture c;
        if (!item.IsObject()) {
            return r.Fail("a capture is not an object");
        }
        if (!r.Text(item, "name", c.name) || !r.Text(item, "link_type", c.linkType) || !r.Text(item, "page", c.page) ||
            !r.Text(item, "stop", c.stop) || !r.Field(item, "frames", c.frames) ||
            !r.Field(item, "ipv4_messages", c.messages) || !r.Field(item, "fragments", c.fragments) ||
            !r.Field(item, "duplicates", c.duplicates) || !r.Field(item, "reassembled", c.reassembled) ||
            !r.Field(item, "incomplete", c.incomplete) || !r.Field(item, "rejected", c.rejected) ||
            !r.Field(item, "first_us", c.firstMicros) || !r.Field(item, "last_us", c.lastMicros)) {
            return false;
        }
        set.captures.push_back(std::move(c));
    }
    const JsonValue *rows = r.Member(root, "statistics", JsonValue::Kind::Array);
    if (rows == nullptr) {
        return false;
    }
    for (const JsonValue &item : rows->items) {
        const std::vector<JsonValue> *t = r.Tuple(item, 5, "a statistics row");
        ReportRow row;
        int topic = 0;
        if (t == nullptr || !(*t)[0].IsString() || !r.Whole((*t)[2], row.depth, "a row's depth") ||
            !r.Whole((*t)[3], topic, "a row's topic") || topic < 0 ||
            topic > static_cast<int>(StatisticsTopic::Duplicates) || !r.Whole((*t)[4], row.order, "a row's order")) {
            return r.Fail("a statistics row is not [label, count or null, depth, topic, order]");
        }
        row.label = (*t)[0].text;
        row.topic = static_cast<StatisticsTopic>(topic);
        if ((*t)[1].kind != JsonValue::Kind::Null) {
            std::uint64_t count = 0;
            if (!r.Whole((*t)[1], count, "a row's count")) {
                return false;
            }
            row.count = count;
        }
        set.statistics.push_back(std::move(row));
    }
    const JsonValue *codes = r.Member(root, "rejected_by_code", JsonValue::Kind::Array);
    if (codes == nullptr) {
        return false;
    }
    for (const JsonValue &item : codes->items) {
        const std::vector<JsonValue> *t = r.Tuple(item, 2, "a reject code");
        std::int32_t code = 0;
        std::uint64_t count = 0;
        if (t == nullptr || !r.Whole((*t)[0], code, "a reject code") || !r.Whole((*t)[1], count, "a reject count")) {
            return false;
        }
        set.rejectedByCode[code] += count;
    }
    const JsonValue *io = r.Member(root, "io", JsonValue::Kind::Object);
    const JsonValue *bins = io != nullptr ? r.Member(*io, "bins", JsonValue::Kind::Array) : nullptr;
    if (bins == nullptr || !r.Field(*io, "start_us", set.io.startMicros) || !r.Field(*io, "end_us", set.io.endMicros) ||
        !r.Field(*io, "interval_us", set.io.intervalMicros)) {
        return false;
    }
    if (set.io.intervalMicros == 0 || bins->items.size() > IoGraph::kMaxBins ||
        (!bins->items.empty() && set.io.endMicros < set.io.startMicros)) {
        return r.Fail("the IO graph's interval, bins or times are out of range");
    }
    for (const JsonValue &item : bins->items) {
        const std::vector<JsonValue> *t = r.Tuple(item, IoGraph::kSeriesCount, "an IO graph bin");
        IoGraph::Counts counts{};
        for (std::size_t s = 0; t != nullptr && s < IoGraph::kSeriesCount; ++s) {
            if (!r.Whole((*t)[s], counts[s], "an IO graph count")) {
                return false;
            }
        }
        if (t == nullptr) {
            return false;
        }
        set.io.bins.push_back(counts);
    }
    const JsonValue *histograms = r.Member(root, "histograms", JsonValue::Kind::Object);
    if (histograms == nullptr) {
        return false;
    }
    for (const auto &[name, histogram] : {std::pair{"total_lengths", &set.totalLengths},
                                          std::pair{"fragments_per_datagram", &set.fragmentsPerDatagram},
                                          std::pair{"reassembled_sizes", &set.reassembledSizes}}) {
        const JsonValue *value = r.Member(*histograms, name, JsonValue::Kind::Array);
        if (value == nullptr || !ReadHistogram(r, *value, *histogram, name)) {
            return false;
        }
    }
    const JsonValue *conversations = r.Member(root, "conversations", JsonValue::Kind::Object);
    const JsonValue *list = conversations != nullptr ? r.Member(*conversations, "rows", JsonValue::Kind::Array) : nullptr;
    const JsonValue *exact = list != nullptr ? r.Member(*conversations, "exact", JsonValue::Kind::Bool) : nullptr;
    if (exact == nullptr || !r.Field(*conversations, "bound", set.conversationsBound) ||
        !r.Field(*conversations, "other", set.conversationsOther)) {
        return false;
    }
    set.conversationsExact = exact->boolean;
    for (const JsonValue &item : list->items) {
        const std::vector<JsonValue> *t = r.Tuple(item, 9, "a conversation");
        Conversation c;
        if (t == nullptr || !r.Whole((*t)[0], c.a, "an address") || !r.Whole((*t)[1], c.b, "an address") ||
            !r.Whole((*t)[2], c.frames[0], "frames") || !r.Whole((*t)[3], c.frames[1], "frames") ||
            !r.Whole((*t)[4], c.bytes[0], "bytes") || !r.Whole((*t)[5], c.bytes[1], "bytes") ||
            !r.Whole((*t)[6], c.firstMicros, "a time") || !r.Whole((*t)[7], c.lastMicros, "a time") ||
            !r.Whole((*t)[8], c.overcount, "an overcount")) {
            return false;
        }
        set.conversations.push_back(c);
    }
    const JsonValue *flows = r.Member(root, "flows", JsonValue::Kind::Object);
    if (flows == nullptr) {
        return false;
    }
    for (const auto &[name, into] : {std::pair{"fragments", &set.byFragments}, std::pair{"duplicates", &set.byDuplicates},
                                     std::pair{"rejected", &set.byRejected}}) {
        const JsonValue *value = r.Member(*flows, name, JsonValue::Kind::Array);
        if (value == nullptr || !ReadFlows(r, *value, *into, name)) {
            return false;
        }
    }
    const JsonValue *datagrams = r.Member(root, "datagrams", JsonValue::Kind::Object);
    const JsonValue *cut = datagrams != nullptr ? r.Member(*datagrams, "first_kept_only", JsonValue::Kind::Bool) : nullptr;
    if (cut == nullptr) {
        return false;
    }
    set.notableCut = cut->boolean;
    for (const auto &[name, into] : {std::pair{"incomplete", &set.incomplete}, std::pair{"overlapping", &set.overlapping},
                                     std::pair{"conflicting", &set.conflicting}, std::pair{"too_large", &set.tooLarge}}) {
        const JsonValue *value = r.Member(*datagrams, name, JsonValue::Kind::Object);
        if (value == nullptr || !ReadDatagrams(r, *value, *into, name, set.captures.size())) {
            return false;
        }
    }
    const JsonValue *expert = r.Member(root, "expert", JsonValue::Kind::Array);
    if (expert == nullptr) {
        return false;
    }
    for (const JsonValue &item : expert->items) {
        const std::vector<JsonValue> *t = r.Tuple(item, 4, "an expert entry");
        if (t == nullptr || !(*t)[0].IsString() || !(*t)[1].IsString() || !(*t)[3].IsArray()) {
            return r.Fail("an expert entry is not [severity, summary, count, frames]");
        }
        ReportExpert e;
        bool known = false;
        for (const ExpertSeverity severity :
             {ExpertSeverity::Error, ExpertSeverity::Warning, ExpertSeverity::Note, ExpertSeverity::Chat}) {
            if ((*t)[0].text == SeverityName(severity)) {
                e.severity = severity;
                known = true;
            }
        }
        if (!known) {
            return r.Fail("unknown severity '" + (*t)[0].text + "'");
        }
        e.summary = (*t)[1].text;
        if (!r.Whole((*t)[2], e.count, "an expert count")) {
            return false;
        }
        for (const JsonValue &frame : (*t)[3].items) {
            const std::vector<JsonValue> *pair = r.Tuple(frame, 2, "an expert frame");
            ReportExpertFrame f;
            if (pair == nullptr || !r.Whole((*pair)[0], f.capture, "a capture") ||
                !r.Whole((*pair)[1], f.frame, "a frame")) {
                return false;
            }
            if (f.capture >= set.captures.size()) {
                return r.Fail("an expert frame of capture " + std::to_string(f.capture) +
                              ", which the captures do not list");
            }
            e.frames.push_back(f);
        }
        set.expert.push_back(std::move(e));
    }
    return true;
}

} // namespace

std::uint64_t ReportSet::Frames() const { return SumOf(captures, &ReportCapture::frames); }
std::uint64_t ReportSet::Messages() const { return SumOf(captures, &ReportCapture::messages); }
std::uint64_t ReportSet::Fragments() const { return SumOf(captures, &ReportCapture::fragments); }
std::uint64_t ReportSet::Duplicates() const { return SumOf(captures, &ReportCapture::duplicates); }
std::uint64_t ReportSet::Rejected() const { return SumOf(captures, &ReportCapture::rejected); }

std::optional<std::pair<std::int64_t, std::int64_t>> ReportSet::Span() const
{
    std::optional<std::pair<std::int64_t, std::int64_t>> span;
    for (const ReportCapture &c : captures) {
        if (c.frames == 0) {
            continue;
        }
        if (!span) {
            span.emplace(c.firstMicros, c.lastMicros);
        }
        span->first = std::min(span->first, c.firstMicros);
        span->second = std::max(span->second, c.lastMicros);
    }
    return span;
}

void MergeReport(ReportSet &sum, ReportSet part)
{
    JoinDistinct(sum.ipdecodeVersion, part.ipdecodeVersion);
    JoinDistinct(sum.moduleVersion, part.moduleVersion);
    const std::vector<std::uint32_t> at = MergeCaptures(sum.captures, std::move(part.captures));
    MergeRows(sum.statistics, std::move(part.statistics));
    for (const auto &[code, count] : part.rejectedByCode) {
        if (sum.rejectedByCode.size() < kSetRows || sum.rejectedByCode.count(code) != 0) {
            sum.rejectedByCode[code] += count;
        }
    }
    MergeIo(sum.io, part.io);
    AddHistogram(sum.totalLengths, part.totalLengths);
    AddHistogram(sum.fragmentsPerDatagram, part.fragmentsPerDatagram);
    AddHistogram(sum.reassembledSizes, part.reassembledSizes);
    MergeConversations(sum, part);
    MergeFlows(sum.byFragments, part.byFragments);
    MergeFlows(sum.byDuplicates, part.byDuplicates);
    MergeFlows(sum.byRejected, part.byRejected);
    MergeDatagrams(sum.incomplete, std::move(part.incomplete), at);
    MergeDatagrams(sum.overlapping, std::move(part.overlapping), at);
    MergeDatagrams(sum.conflicting, std::move(part.conflicting), at);
    MergeDatagrams(sum.tooLarge, std::move(part.tooLarge), at);
    sum.notableCut = sum.notableCut || part.notableCut;
    MergeExpert(sum.expert, std::move(part.expert), at);
}

std::vector<Conversation> TopConversations(const ReportSet &set, std::size_t n)
{
    std::vector<Conversation> top = set.conversations;
    const std::size_t shown = std::min(n, top.size());
    std::partial_sort(top.begin(), top.begin() + static_cast<std::ptrdiff_t>(shown), top.end(), MoreFrames);
    top.resize(shown);
    return top;
}

std::string ExpertDataText(const ReportSet &set)
{
    std::string out = "{";
    Key(out, "ipdecode_expert_data");
    Number(out, kExpertDataVersion);
    Key(out, "capture");
    Quoted(out, set.captures.empty() ? std::string() : set.captures.front().name);
    // Every kind, in the order of the page's list, so that lists of several
    // files merge in that order whichever kinds each counted.
    std::vector<ReportExpert> expert = set.expert;
    const auto listed = [&expert](std::string_view summary) {
        return std::any_of(expert.begin(), expert.end(), [summary](const ReportExpert &e) { return e.summary == summary; });
    };
    for (const ExpertKind &kind : kExpertKinds) {
        if (!listed(kind.summary)) {
            expert.push_back({kind.severity, std::string(kind.summary), 0, {}});
        }
    }
    if (!listed(kIncompleteSummary)) {
        expert.push_back({kIncompleteSeverity, std::string(kIncompleteSummary), 0, {}});
    }
    std::stable_sort(expert.begin(), expert.end(),
                     [](const ReportExpert &x, const ReportExpert &y) { return ExpertOrder(x) < ExpertOrder(y); });
    Key(out, "expert");
    List(out, expert.size(), [&](std::size_t i) {
        const ReportExpert &e = expert[i];
        out += '\n';
        out += '[';
        Quoted(out, SeverityName(e.severity));
        out += ',';
        Quoted(out, e.summary);
        out += ',';
        Number(out, e.count);
        out += ',';
        List(out, e.frames.size(), [&](std::size_t f) { Number(out, e.frames[f].frame); });
        out += ']';
    });
    out += "}\n";
    return out;
}

std::string ReportDataText(const ReportSet &set)
{
    std::string out = "{";
    Key(out, "ipdecode_report_data");
    Number(out, kReportDataVersion);
    Key(out, "ipdecode");
    Quoted(out, set.ipdecodeVersion);
    Key(out, "module");
    Quoted(out, set.moduleVersion);
    Key(out, "captures");
    List(out, set.captures.size(), [&](std::size_t i) {
        const ReportCapture &c = set.captures[i];
        out += '{';
        for (const auto &[name, text] : {std::pair{"name", &c.name}, std::pair{"link_type", &c.linkType},
                                         std::pair{"page", &c.page}, std::pair{"stop", &c.stop}}) {
            Key(out, name);
            Quoted(out, *text);
        }
        for (const auto &[name, count] : {std::pair{"frames", c.frames}, std::pair{"ipv4_messages", c.messages},
                                          std::pair{"fragments", c.fragments}, std::pair{"duplicates", c.duplicates},
                                          std::pair{"reassembled", c.reassembled}, std::pair{"incomplete", c.incomplete},
                                          std::pair{"rejected", c.rejected}}) {
            Key(out, name);
            Number(out, count);
        }
        Key(out, "first_us");
        Number(out, c.firstMicros);
        Key(out, "last_us");
        Number(out, c.lastMicros);
        out += '}';
    });
    out += "\n";
    Key(out, "statistics");
    List(out, set.statistics.size(), [&](std::size_t i) {
        const ReportRow &row = set.statistics[i];
        out += '[';
        Quoted(out, row.label);
        out += ',';
        if (row.count) {
            Number(out, *row.count);
        } else {
            out += "null";
        }
        out += ',' + std::to_string(row.depth) + ',' + std::to_string(static_cast<int>(row.topic)) + ',' +
               std::to_string(row.order) + ']';
    });
    out += "\n";
    Key(out, "rejected_by_code");
    out += '[';
    for (const auto &[code, count] : set.rejectedByCode) {
        out += out.back() == '[' ? "[" : ",[";
        out += std::to_string(code) + ',' + std::to_string(count) + ']';
    }
    out += "]\n";
    Key(out, "io");
    out += '{';
    Key(out, "start_us");
    Number(out, set.io.startMicros);
    Key(out, "end_us");
    Number(out, set.io.endMicros);
    Key(out, "interval_us");
    Number(out, set.io.intervalMicros);
    Key(out, "series");
    out += R"(["ipv4","fragments","rejected","duplicates"])";
    Key(out, "bins");
    List(out, set.io.bins.size(), [&](std::size_t i) {
        List(out, IoGraph::kSeriesCount, [&](std::size_t s) { Number(out, set.io.bins[i][s]); });
    });
    out += "}\n";
    Key(out, "histograms");
    out += '{';
    Key(out, "total_lengths");
    Histogram(out, set.totalLengths);
    Key(out, "fragments_per_datagram");
    Histogram(out, set.fragmentsPerDatagram);
    Key(out, "reassembled_sizes");
    Histogram(out, set.reassembledSizes);
    out += "}\n";
    Key(out, "conversations");
    out += '{';
    Key(out, "exact");
    out += set.conversationsExact ? "true" : "false";
    Key(out, "bound");
    Number(out, set.conversationsBound);
    Key(out, "other");
    Number(out, set.conversationsOther);
    Key(out, "rows");
    List(out, set.conversations.size(), [&](std::size_t i) {
        const Conversation &c = set.conversations[i];
        out += '[';
        for (const std::uint64_t v : {std::uint64_t{c.a}, std::uint64_t{c.b}, c.frames[0], c.frames[1], c.bytes[0],
                                      c.bytes[1]}) {
            Number(out, v);
            out += ',';
        }
        Number(out, c.firstMicros);
        out += ',';
        Number(out, c.lastMicros);
        out += ',';
        Number(out, c.overcount);
        out += ']';
    });
    out += "}\n";
    Key(out, "flows");
    out += '{';
    Key(out, "fragments");
    Flows(out, set.byFragments);
    Key(out, "duplicates");
    Flows(out, set.byDuplicates);
    Key(out, "rejected");
    Flows(out, set.byRejected);
    out += "}\n";
    Key(out, "datagrams");
    out += '{';
    Key(out, "first_kept_only");
    out += set.notableCut ? "true" : "false";
    for (const auto &[name, d] : {std::pair{"incomplete", &set.incomplete}, std::pair{"overlapping", &set.overlapping},
                                  std::pair{"conflicting", &set.conflicting}, std::pair{"too_large", &set.tooLarge}}) {
        Key(out, name);
        Datagrams(out, *d);
    }
    out += "}\n";
    Key(out, "expert");
    List(out, set.expert.size(), [&](std::size_t i) {
        const ReportExpert &e = set.expert[i];
        out += '[';
        Quoted(out, SeverityName(e.severity));
        out += ',';
        Quoted(out, e.summary);
        out += ',';
        Number(out, e.count);
        out += ',';
        List(out, e.frames.size(), [&](std::size_t f) {
            out += '[' + std::to_string(e.frames[f].capture) + ',' + std::to_string(e.frames[f].frame) + ']';
        });
        out += ']';
    });
    out += "}\n";
    return out;
}

std::optional<ReportSet> ReadReportData(std::string_view text, const std::string &name, std::string &error)
{
    Reader reader(name, error);
    std::string jsonError;
    const std::optional<JsonValue> root = ParseJson(text, jsonError);
    if (!root) {
        reader.Fail("not JSON: " + jsonError);
        return std::nullopt;
    }
    const JsonValue *version = root->IsObject() ? root->Find("ipdecode_report_data") : nullptr;
    if (version == nullptr) {
        error = name + ": not ipdecode report data (no \"ipdecode_report_data\" version)";
        return std::nullopt;
    }
    if (version->Unsigned() != kReportDataVersion) {
        error = name + ": report data version " + version->text + ", but this ipdecode reads version " +
                std::to_string(kReportDataVersion) + " only";
        return std::nullopt;
    }
    ReportSet set;
    if (!ReadSet(reader, *root, set)) {
        return std::nullopt;
    }
    return set;
}

std::string ShareText(std::uint64_t count, std::uint64_t total)
{
    if (count == 0 || total == 0) {
        return "0 %";
    }
    const double share = 100 * static_cast<double>(count) / static_cast<double>(total);
    constexpr int kMostDecimals = 4;
    if (share < std::pow(10.0, -kMostDecimals)) {
        return "<" + FixedText(std::pow(10.0, -kMostDecimals), kMostDecimals) + " %";
    }
    // Two significant digits below 10 %, one decimal above.
    const int decimals = std::clamp(1 - static_cast<int>(std::floor(std::log10(share))), 1, kMostDecimals);
    return FixedText(share, decimals) + " %";
}

} // namespace tsp::ipdecode
