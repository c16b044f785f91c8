// The names an extraction run has made: the DOS path of every member and of
// each of its directories, the archive path that claimed it, and which of
// them are regular files the run extracted (the only files a later link
// member may copy).  An archive of many small files keeps a few tens of
// bytes a name here, so that its extraction's memory stays about flat.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TarClaims {
public:
    TarClaims();
    ~TarClaims();
    TarClaims(const TarClaims&) = delete;
    TarClaims& operator=(const TarClaims&) = delete;

    // Claims the DOS path dos (components joined by "/", any case) and each
    // of its directories for the archive path arc of as many components.
    // False, with nothing claimed, when an earlier member took one of them
    // under another archive path: taken_dos is that DOS path in upper case
    // and taken_by the archive path that holds it.
    bool claim(const std::string& arc, const std::string& dos, std::string& taken_dos, std::string& taken_by);
    // The DOS path dos is a regular file this run extracted.
    void mark_extracted(const std::string& dos);
    bool extracted(const std::string& dos) const;
    // Forgets every name and gives their memory back.
    void clear();

private:
    struct Node;
    uint32_t find(uint32_t parent, const std::string& up) const;
    uint32_t add(uint32_t parent, const std::string& up, const std::string& arc);
    void set_arc(Node& n, const std::string& arc, const std::string& up);
    bool same_arc(const Node& n, const std::string& arc) const;
    std::string arc_path(uint32_t id) const;
    std::string name_of(const Node& n) const;
    std::string stored(uint32_t at) const;
    uint32_t store(const std::string& s);
    Node& node(uint32_t id) const;
    size_t home(uint32_t parent, const std::string& up) const;
    void grow();

    std::vector<std::unique_ptr<Node[]>> chunks_;
    uint32_t count_ = 0;
    std::unique_ptr<uint32_t[]> slots_; // node id, 0 for a free slot
    size_t cap_ = 0;
    std::string arena_; // names that do not fit a node, each after its length
};
