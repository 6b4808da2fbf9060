// Storing entries a piece at a time: the calling thread reads the pieces in order (taking the
// CRC and the text test as it goes), worker threads compress them, and the calling thread
// writes them in order, joining the pieces of a large entry into one stream. Each entry's
// header goes out first with its sizes still zero and is rewritten once they are known.
#include "pack/archive_writer.h"

#include "common/crc32.h"
#include "common/format.h"
#include "pack/encoder.h"
#include "pack/inputs.h"
#include "pack/piece_stream.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kovpack
{

namespace
{

const uint64_t largest_file = KOV_MAX_FILE_SIZE;
const size_t history_bytes = KOV_WINDOW_SIZE;

struct Piece {
    size_t entry = 0;
    bool first = false, last = false;
    int level = 0;       // 0: stored as read
    size_t original = 0; // bytes of original data
    std::string data;    // the original bytes behind `history` bytes: a buffer of the pool
    size_t history = 0;  // of the previous piece, for matches that reach back into it
    std::string out;     // the bytes to store
    uint64_t bits = 0;   // of `out` that belong to the entry's stream
    bool stored = false; // a whole entry that barely shrank: `out` holds the original
    bool done = false;
};

// Coded data must save a 128th of the entry at least: restoring stored bytes is many times
// faster than decoding, which data that barely shrinks (compressed files) does not repay.
bool worth_coding(uint64_t coded, uint64_t original)
{
    return coded + original / 128 < original;
}

void pack_piece(Piece &p)
{
    uint64_t exact_bits = 0;
    if (p.level == 0) {
        p.out.swap(p.data);
    } else {
        compress_into(p.data, p.level, p.out, &exact_bits, p.history);
        if (p.first && p.last && !worth_coding(p.out.size(), p.data.size())) {
            p.out.swap(p.data);
            p.stored = true;
        }
    }
    p.bits = (uint64_t)p.out.size() * 8;
    // A piece of a larger entry is joined to the next one at its exact last bit.
    if (p.level > 0 && !(p.first && p.last))
        p.bits = exact_bits;
}

// Threads that pack submitted pieces; with none, a piece is packed when it is waited for.
class Workers
{
  public:
    explicit Workers(int threads)
    {
        for (int i = 0; i < threads; i++)
            threads_.emplace_back([this] { run(); });
    }
    ~Workers()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        work_.notify_all();
        for (std::thread &t : threads_)
            t.join();
    }
    void submit(Piece *p)
    {
        if (threads_.empty())
            return;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            queue_.push_back(p);
        }
        work_.notify_one();
    }
    void wait(Piece *p)
    {
        if (threads_.empty()) {
            if (!p->done)
                pack_piece(*p);
            p->done = true;
            return;
        }
        std::unique_lock<std::mutex> lock(mutex_);
        finished_.wait(lock, [p] { return p->done; });
    }

  private:
    void run()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        while (true) {
            work_.wait(lock, [this] { return stop_ || !queue_.empty(); });
            if (stop_)
                return;
            Piece *p = queue_.front();
            queue_.pop_front();
            lock.unlock();
            pack_piece(*p);
            lock.lock();
            p->done = true;
            finished_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable work_, finished_;
    std::deque<Piece *> queue_;
    bool stop_ = false;
    std::vector<std::thread> threads_;
};

std::string source_name(const EntrySpec &e)
{
    return e.path.empty() ? e.name : e.path;
}

// An entry's original bytes, read in pieces from memory or from its file.
struct Reader {
    const EntrySpec *e = nullptr;
    int fd = -1;
    size_t at = 0;      // in memory
    bool carry = false; // a byte read ahead to learn whether more follow
    char carried = 0;
    off_t size_at_open = 0;

    ~Reader() { close_file(); }
    void close_file()
    {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
};

int reader_open(Reader &r, const EntrySpec &e, std::string &error)
{
    r.e = &e;
    r.at = 0;
    r.carry = false;
    r.close_file();
    if (e.path.empty())
        return 0;
    r.fd = open(e.path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (r.fd < 0 || fstat(r.fd, &st) != 0) {
        error = "cannot read " + e.path + ": " + strerror(errno);
        return -1;
    }
    r.size_at_open = st.st_size;
    return 0;
}

// A file whose size moved while it was read would be stored as some mixture of its old and
// new bytes: the run ends instead (nothing is written), as tar warns of it.
static int check_unchanged(const Reader &r, uint64_t bytes_read, std::string &error)
{
    struct stat st;
    if (r.fd < 0)
        return 0;
    if (fstat(r.fd, &st) != 0 || st.st_size != r.size_at_open ||
        (uint64_t)r.size_at_open != bytes_read) {
        error = r.e->path + ": file changed as we read it";
        return -1;
    }
    return 0;
}

long read_full(int fd, char *buf, size_t n)
{
    size_t got = 0;
    while (got < n) {
        ssize_t k = read(fd, buf + got, n - got);
        if (k < 0 && errno == EINTR)
            continue;
        if (k < 0)
            return -1;
        if (k == 0)
            break;
        got += (size_t)k;
    }
    return (long)got;
}

// The next piece, appended to the `front` bytes `data` holds already; `last` tells that
// nothing follows it.
int read_piece(Reader &r, std::string &data, bool &last, std::string &error)
{
    const EntrySpec &e = *r.e;
    const size_t front = data.size();
    if (e.path.empty()) {
        data.append(e.data, r.at, piece_size);
        r.at += data.size() - front;
        last = r.at >= e.data.size();
        return 0;
    }
    // The size grows as the file delivers: most files are small, and making room for a whole
    // piece would clear more bytes than they have.
    size_t have = 0, room = 64 << 10;
    data.resize(front + room);
    if (r.carry) {
        data[front] = r.carried;
        have = 1;
        r.carry = false;
    }
    long got;
    for (;;) {
        got = read_full(r.fd, &data[front + have], room - have);
        if (got < 0)
            break;
        have += (size_t)got;
        if (have < room || room == piece_size)
            break;
        room = room * 4 < piece_size ? room * 4 : piece_size;
        data.resize(front + room);
    }
    long ahead = got >= 0 && have == piece_size ? read_full(r.fd, &r.carried, 1) : 0;
    if (got < 0 || ahead < 0) {
        error = "cannot read " + e.path + ": " + strerror(errno);
        return -1;
    }
    data.resize(front + have);
    r.carry = ahead == 1;
    last = !r.carry;
    return 0;
}

// What reading an entry found out: its CRC register, size and whether it looks like text.
struct EntryRead {
    uint32_t crc = 0xFFFFFFFFu;
    uint64_t size = 0;
    bool text_like = true;
};

// The header fields that do not depend on the data.
HeaderFields entry_fields(const EntrySpec &e)
{
    HeaderFields h;
    h.host_os = e.host_os;
    h.file_type = e.file_type;
    h.modified_time = e.modified_time;
    h.access_mode = e.access_mode;
    h.name = e.name;
    h.comment = e.comment;
    h.name_start = base_name_offset(e.name);
    if (e.extended_times) {
        h.first_header_size = KOV_FIRST_HEADER_SIZE_EXT;
        h.access_time = e.access_time;
        h.creation_time = e.creation_time;
    }
    return h;
}

// Byte i of `bytes` is byte `offset + i` of the entry's stored data.
void garble_at(std::string &bytes, const EntrySpec &e, uint64_t offset)
{
    if (e.password.empty())
        return;
    size_t turn = (size_t)(offset % e.password.size());
    garble(bytes, e.password.substr(turn) + e.password.substr(0, turn), e.garble_modifier);
}

class EntryWriter
{
  public:
    EntryWriter(const EntrySpec *entries, size_t count, OutputSink &out, const WriteOptions &opts)
        : entries_(entries), count_(count), out_(out), opts_(opts), read_(count)
    {
        for (size_t i = 0; i < count; i++)
            if (entries[i].file_type != KOV_TYPE_DIRECTORY)
                total_ += entries[i].path.empty() ? entries[i].data.size()
                                                  : (unsigned long long)entries[i].size;
    }

    int run(std::string &error)
    {
        crc_build_table();
        int jobs = opts_.jobs < 1 ? 1 : opts_.jobs;
        // Pieces in flight: enough to keep every thread busy while the oldest is awaited.
        size_t window = jobs == 1 ? 1 : (size_t)jobs + 2;
        std::deque<std::unique_ptr<Piece>> pending;
        Workers workers(jobs == 1 ? 0 : jobs);
        while (true) {
            while (pending.size() < window && next_ < count_) {
                std::unique_ptr<Piece> p(new Piece);
                if (!spare_.empty()) {
                    p->data.swap(spare_.back());
                    spare_.pop_back();
                }
                if (!spare_out_.empty()) {
                    p->out.swap(spare_out_.back());
                    spare_out_.pop_back();
                }
                if (read_next(*p, error) != 0)
                    return -1;
                if (p->level > 0)
                    workers.submit(p.get());
                pending.push_back(std::move(p));
            }
            if (pending.empty())
                break;
            Piece &p = *pending.front();
            workers.wait(&p);
            if (write_piece(p, error) != 0)
                return -1;
            give_back(p);
            pending.pop_front();
        }
        if (opts_.progress)
            opts_.progress(done_, total_, "");
        return 0;
    }

  private:
    // A piece's buffers go back to the pools for the next one read, with their pages already
    // in memory: the larger one to read into, if it holds a whole piece, the other to compress
    // into. Each pool holds no more buffers than pieces in flight.
    void give_back(Piece &p)
    {
        bool out_larger = p.out.capacity() > p.data.capacity();
        std::string &input = out_larger ? p.out : p.data;
        std::string &output = out_larger ? p.data : p.out;
        if (input.capacity() >= history_bytes + piece_size) {
            input.clear();
            spare_.push_back(std::string());
            spare_.back().swap(input);
        }
        if (output.capacity() > 0) {
            output.clear();
            spare_out_.push_back(std::string());
            spare_out_.back().swap(output);
        }
    }

    int read_next(Piece &p, std::string &error)
    {
        const EntrySpec &e = entries_[next_];
        p.entry = next_;
        if (e.file_type == KOV_TYPE_DIRECTORY) {
            p.first = p.last = true;
            p.done = true;
            next_++;
            return 0;
        }
        if (!reader_.e && reader_open(reader_, e, error) != 0)
            return -1;
        EntryRead &r = read_[next_];
        p.first = r.size == 0;
        // The pieces of an entry form one stream, so the decoder's window holds the end of
        // the previous piece when the next begins: the packer may match into it, and the
        // piece is read in behind it. It is taken from the input alone, so the output does
        // not depend on the number of threads.
        if (p.first)
            tail_.clear();
        p.history = e.method > 0 ? tail_.size() : 0;
        // Room for a whole piece and its history at once: read in place, it never moves.
        p.data.reserve(history_bytes + piece_size);
        p.data.assign(tail_, 0, p.history);
        if (read_piece(reader_, p.data, p.last, error) != 0)
            return -1;
        const char *bytes = p.data.data() + p.history;
        p.original = p.data.size() - p.history;
        r.crc = crc32_update_fast(r.crc, bytes, p.original);
        r.size += p.original;
        if (r.size > largest_file) {
            error = "file is 2 GiB or larger, more than the format holds: " + source_name(e);
            return -1;
        }
        if (p.last && check_unchanged(reader_, r.size, error) != 0)
            return -1;
        if (e.detect_text && p.original > 0 && r.text_like)
            r.text_like = looks_like_text(bytes, p.original);
        p.level = p.original == 0 ? 0 : e.method;
        if (p.original == 0)
            p.data.clear(); // an empty entry: nothing to store
        if (p.level > 0) {
            size_t keep = std::min(p.data.size(), history_bytes);
            tail_.assign(p.data, p.data.size() - keep, keep);
        }
        if (p.level == 0)
            p.done = true; // packing it only moves the bytes
        if (p.last) {
            reader_.close_file();
            reader_.e = nullptr;
            next_++;
        }
        if (p.done)
            pack_piece(p);
        return 0;
    }

    int append(std::string &bytes, const EntrySpec &e, std::string &error)
    {
        garble_at(bytes, e, stored_);
        stored_ += bytes.size();
        return out_.append(bytes.data(), bytes.size(), error);
    }

    int write_piece(Piece &p, std::string &error)
    {
        const EntrySpec &e = entries_[p.entry];
        if (p.first) {
            if (opts_.progress)
                opts_.progress(done_, total_, e.name);
            header_at_ = out_.size();
            std::string header = header_block(entry_fields(e));
            if (out_.append(header.data(), header.size(), error) != 0)
                return -1;
            data_at_ = out_.size();
            stored_ = 0;
            join_ = BitJoin();
        }
        std::string &bytes = p.out;
        join_bits_in_place(join_, bytes, p.bits);
        if (p.last)
            join_finish(join_, bytes);
        if (append(bytes, e, error) != 0)
            return -1;
        done_ += p.original;
        if (!p.last) {
            if (opts_.progress)
                opts_.progress(done_, total_, e.name);
            return 0;
        }

        HeaderFields h = entry_fields(e);
        if (e.file_type != KOV_TYPE_DIRECTORY) {
            const EntryRead &r = read_[p.entry];
            if (p.level > 0 && !p.stored) {
                h.method = e.method;
                if (!p.first && !worth_coding(stored_, r.size)) {
                    h.method = 0; // pieces that barely shrank in all: stored after all
                    if (store_again(e, r, error) != 0)
                        return -1;
                }
            }
            if (e.detect_text && h.file_type == KOV_TYPE_BINARY && r.size > 0 && r.text_like)
                h.file_type = KOV_TYPE_TEXT;
            h.file_crc = ~r.crc;
            h.original_size = (int32_t)r.size;
            h.compressed_size = (int32_t)stored_;
            if (!e.password.empty()) {
                h.flags |= KOV_FLAG_GARBLED;
                h.garble_modifier = e.garble_modifier;
            }
        }
        if (out_.patch(header_at_, header_block(h), error) != 0)
            return -1;
        if (opts_.written)
            opts_.written->push_back(h);
        return 0;
    }

    // Replaces the entry's compressed data by its original bytes, read again.
    int store_again(const EntrySpec &e, const EntryRead &first, std::string &error)
    {
        if (out_.cut(data_at_, error) != 0)
            return -1;
        stored_ = 0;
        Reader again;
        if (reader_open(again, e, error) != 0)
            return -1;
        EntryRead r;
        bool last = false;
        std::string data;
        while (!last) {
            data.clear();
            if (read_piece(again, data, last, error) != 0)
                return -1;
            r.crc = crc32_update_fast(r.crc, data.data(), data.size());
            r.size += data.size();
            if (r.size > first.size)
                break;
            if (append(data, e, error) != 0)
                return -1;
        }
        if (r.size != first.size || r.crc != first.crc) {
            error = source_name(e) + " changed while it was being packed";
            return -1;
        }
        return 0;
    }

    const EntrySpec *entries_;
    size_t count_;
    OutputSink &out_;
    const WriteOptions &opts_;
    std::vector<EntryRead> read_;
    unsigned long long total_ = 0, done_ = 0;
    size_t next_ = 0; // the entry being read
    Reader reader_;
    std::string tail_;                   // the entry's last bytes read, up to history_bytes
    std::vector<std::string> spare_;     // piece buffers to read into again
    std::vector<std::string> spare_out_; // piece buffers to compress into again
    // The entry being written.
    uint64_t header_at_ = 0, data_at_ = 0, stored_ = 0;
    BitJoin join_;
};

} // namespace

int write_entries(const EntrySpec *entries, size_t count, OutputSink &out, const WriteOptions &opts,
                  std::string &error)
{
    EntryWriter w(entries, count, out, opts);
    return w.run(error);
}

} // namespace kovpack
