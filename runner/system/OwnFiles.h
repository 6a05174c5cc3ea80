#pragma once
// The run's own files (the lock, the delivery journal, the spool files, the run description
// and key files) and the program's own folder: places that no file named by the server may
// take. A place is known by the identity of its folder (device and inode) and its name in
// it, so the same folder reached by another path (a link, "./", another spelling of a
// configured folder) is the same place.

#include <sys/types.h>

#include <string>
#include <vector>

namespace tessaro {

// The folder of the running program, from the kernel: never from the environment or the
// working folder (where downloads land). Empty when the kernel does not say.
std::string ProgramFolder();

// Where path leads when it is a symbolic link (one step, whether or not the target exists
// yet); empty when it is none.
std::string LinkTarget(const std::string& path);

class OwnFiles {
public:
    // path is one of the run's files (it need not exist yet); what says which, for the log
    // ("the delivery journal"). A path whose folder cannot be reached is not recorded: no
    // name from the server can reach it either.
    void addFile(const std::string& path, const std::string& what);
    // Every name in folder and below it belongs to the program.
    void addTree(const std::string& folder, const std::string& what);

    // Why a file named name in the open folder may not be made: empty when it takes
    // nothing of the run's, else the reason for the log ("it names one of the run's own
    // files (the delivery journal)", "it lies in the program's folder").
    std::string claimedBy(int folder, const std::string& name) const;
    // The same for a name taken beneath the configured folder base (empty: the current
    // one), against the run's own files only, not the program's folder (PDF and HL7 files
    // go into folders the site chose, and their names end as the run makes them end).
    // Empty also when the name leads nowhere (its folder is missing, a link is on the way):
    // the caller's own opening reports that.
    std::string claimedBeneath(const std::string& base, const std::string& name) const;

private:
    struct Place {
        dev_t device;
        ino_t inode;
        std::string name;
        std::string what;
    };
    struct Tree {
        dev_t device;
        ino_t inode;
        std::string what;
    };
    void addPlace(const std::string& folder, const std::string& name, const std::string& what);

    std::vector<Place> places_;
    std::vector<Tree> trees_;
};

}  // namespace tessaro
